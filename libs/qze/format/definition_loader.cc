#include "format/definition_loader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "format/checked_files.h"
#include "format/section_table.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/mapped_file.h"
#include "platform/worker_thread.h"
#include "qze/engine_records.h"

namespace qze {
namespace {

struct Part {
  qz::platform::File file;
  vdf::Header header;
  std::array<uint8_t, vdf::kHeaderSize> headerBytes{};
};

bool SameSet(const vdf::Header& a, const vdf::Header& b) {
  return a.formatVersion == b.formatVersion && a.partCount == b.partCount && a.vdfVersion == b.vdfVersion &&
         a.year == b.year && a.month == b.month && a.day == b.day && a.fup == b.fup &&
         a.setPayloadSize == b.setPayloadSize && a.setId == b.setId;
}

// A file that cannot be opened or read for lack of memory is not a missing
// or unreadable definition file: the run ends as out of memory.
uint16_t InitStatusOf(int error, uint16_t status) {
  return error == qz::platform::kErrNotEnoughMemory ? kInitOutOfMemory : status;
}

// Reads exactly `size` bytes: 0, kInitCannotRead, or kInitDestroyed when the
// file ends early.
uint16_t ReadExactly(qz::platform::File* file, uint8_t* out, size_t size) {
  while (size > 0) {
    size_t got = 0;
    if (int err = file->Read(out, size, &got)) return InitStatusOf(err, kInitCannotRead);
    if (got == 0) return kInitDestroyed;
    out += got;
    size -= got;
  }
  return 0;
}

uint16_t OpenPart(const std::wstring& path, uint8_t index, size_t count, Part* part) {
  if (int err = qz::platform::OpenForRead(path, &part->file)) return InitStatusOf(err, kInitCannotOpen);
  uint64_t file_size = 0;
  if (int err = part->file.GetSize(&file_size)) return InitStatusOf(err, kInitCannotRead);
  if (file_size < vdf::kHeaderSize) return kInitDestroyed;
  if (uint16_t rc = ReadExactly(&part->file, part->headerBytes.data(), vdf::kHeaderSize)) return rc;
  uint16_t version = 0;
  if (!vdf::DecodeHeader(part->headerBytes, &part->header, &version)) {
    return version != 0 && version != vdf::kFormatVersion ? kInitWrongVersion : kInitDestroyed;
  }
  if (part->header.formatVersion != vdf::kFormatVersion) return kInitWrongVersion;
  const vdf::Header& h = part->header;
  if (h.partIndex != index || h.partCount != count) return kInitDestroyed;
  if (file_size - vdf::kHeaderSize != h.partPayloadSize) return kInitDestroyed;
  if (h.month < 1 || h.month > 12 || h.day < 1 || h.day > 31) return kInitDestroyed;
  return 0;
}

// The sections where they lie, found, checked and decoded row by row of the
// section table; `digests` gives 0 when every part's digest matched, else
// kInitDestroyed or kInitOutOfMemory. It is asked before anything reaches
// the matcher, which takes its databases on trust.
uint16_t DecodePayload(Definitions* d, const std::function<uint16_t()>& digests) {
  const std::span<const uint8_t> payload = d->payload;
  ByteReader table(payload);
  std::vector<vdf::Section> entries;
  if (!vdf::DecodeSectionTable(&table, &entries)) return kInitDestroyed;
  for (const vdf::Section& s : entries) {
    if (s.offset > payload.size() || s.size > payload.size() - s.offset) return kInitDestroyed;
  }
  vdf::FoundSections sections;
  if (!sections.Take(entries)) return kInitDestroyed;
  const std::span<const vdf::SectionRow> rows = vdf::SectionRows();
  for (const vdf::SectionRow& row : rows) {
    const std::optional<vdf::Section>& s = sections[row.kind];
    if (!s && row.required) return kInitDestroyed;
    // Records of one size fill their section exactly.
    if (s && row.recordSize != 0 && s->size != uint64_t{s->count} * row.recordSize) return kInitDestroyed;
  }
  for (const vdf::SectionRow& row : rows) {
    if (row.decode && !row.decode(sections[row.kind], sections, d)) return kInitDestroyed;
  }
  if (!vdf::ReferencesValid(sections, d)) return kInitDestroyed;
  if (uint16_t rc = digests()) return rc;
  d->blockDatabases.clear();
  for (const vdf::SectionRow& row : rows) {
    const std::optional<vdf::Section>& s = sections[row.kind];
    if (!row.deserialize || !s) continue;
    if (uint16_t rc = row.deserialize(*s, d)) return rc;
  }
  // What the scans use of the rest comes back from the cache when read.
  d->Release(payload);
  return 0;
}

// Checks the digest of every part: the pieces of the payloads are hashed on
// worker threads (one a processor, at most kMaxThreads) while the records
// are checked, and by the thread that asks for the result; a mapped
// payload's pieces are handed back to the file cache once hashed.
class DigestCheck {
 public:
  DigestCheck(const std::vector<Part>& parts, const Definitions& defs) : parts_(parts), defs_(defs) {
    std::span<const uint8_t> rest = defs.payload;
    for (size_t p = 0; p < parts.size(); ++p) {
      payloads_.push_back(rest.first(parts[p].header.partPayloadSize));
      rest = rest.subspan(payloads_.back().size());
      digests_.emplace_back(vdf::DigestPieces(payloads_.back().size()));
      for (size_t i = 0; i < digests_.back().size(); ++i) pieces_.emplace_back(p, i);
    }
    const size_t threads = std::min<size_t>({qz::platform::AvailableProcessors(), kMaxThreads, pieces_.size()});
    threads_.reserve(threads);  // so that no started thread is lost to a failed allocation
    try {
      while (threads_.size() < threads) threads_.push_back(qz::platform::StartWorkerThread([this] { Work(); }));
    } catch (const std::system_error&) {
      // Fewer threads: the pieces left are hashed by the caller of Result.
    }
  }
  ~DigestCheck() { Join(); }
  DigestCheck(const DigestCheck&) = delete;
  DigestCheck& operator=(const DigestCheck&) = delete;

  // 0, kInitDestroyed for a digest that does not match, kInitOutOfMemory
  // when one could not be computed.
  uint16_t Result() {
    if (!result_) {
      Work();
      Join();
      result_ = Verdict();
    }
    return *result_;
  }

 private:
  static constexpr size_t kMaxThreads = 8;

  void Work() {
    for (size_t k; (k = next_.fetch_add(1)) < pieces_.size();) {
      const auto [p, i] = pieces_[k];
      if (!vdf::ComputePieceDigest(payloads_[p], i, &digests_[p][i])) failed_ = true;
      defs_.Release(payloads_[p].subspan(i * vdf::kDigestPiece,
                                         std::min(vdf::kDigestPiece, payloads_[p].size() - i * vdf::kDigestPiece)));
    }
  }
  void Join() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  uint16_t Verdict() const {
    if (failed_) return kInitOutOfMemory;
    for (size_t p = 0; p < parts_.size(); ++p) {
      const auto& header = parts_[p].headerBytes;
      vdf::Digest digest;
      if (!vdf::CombinePieceDigests(std::span(header).first(vdf::kDigestOffset), digests_[p], &digest)) {
        return kInitOutOfMemory;
      }
      if (!std::equal(digest.begin(), digest.end(), header.begin() + vdf::kDigestOffset)) return kInitDestroyed;
    }
    return 0;
  }

  const std::vector<Part>& parts_;
  const Definitions& defs_;
  std::vector<std::span<const uint8_t>> payloads_;  // per part
  std::vector<std::vector<vdf::Digest>> digests_;   // per part, per piece
  std::vector<std::pair<size_t, size_t>> pieces_;   // (part, piece)
  std::atomic<size_t> next_ = 0;
  std::atomic<bool> failed_ = false;
  std::vector<std::thread> threads_;
  std::optional<uint16_t> result_;
};

// The payload where it lies: one file mapped where that is safe
// (MayMapInPlace), else every part read into memory one after another.
uint16_t TakePayload(std::vector<Part>* parts, uint64_t total, Definitions* out) {
  if (parts->size() == 1 && qz::platform::MayMapInPlace(&parts->front().file)) {
    const int err = out->mapping.Map(&parts->front().file, vdf::kHeaderSize + total);
    if (err == qz::platform::kErrNotEnoughMemory) return kInitOutOfMemory;
    if (!err) {
      out->payload = std::span(out->mapping.data() + vdf::kHeaderSize, total);
      return 0;
    }
    // A file that cannot be mapped is read like the others.
  }
  if (!out->copy.Allocate(total)) return kInitOutOfMemory;
  uint8_t* at = out->copy.data();
  for (Part& part : *parts) {
    const size_t size = part.header.partPayloadSize;
    if (uint16_t rc = ReadExactly(&part.file, at, size)) return rc;
    at += size;
  }
  out->payload = std::span<const uint8_t>(out->copy.data(), total);
  return 0;
}

// The stamp of a mapped file whose mapped header is the one read; none for
// a set read into memory, which is checked in full.
std::optional<qz::platform::FileStamp> MappedStamp(std::vector<Part>* parts, const Definitions& defs) {
  if (!defs.mapping.mapped() || parts->size() != 1) return std::nullopt;
  Part& part = parts->front();
  if (!std::equal(part.headerBytes.begin(), part.headerBytes.end(), defs.mapping.data())) return std::nullopt;
  qz::platform::FileStamp stamp;
  if (qz::platform::GetFileStamp(&part.file, &stamp) != 0) return std::nullopt;
  return stamp;
}

uint16_t Load(std::span<const std::wstring> paths, Definitions* out) {
  if (paths.empty() || paths.size() > UINT8_MAX) return kInitCannotOpen;
  std::vector<Part> parts(paths.size());
  uint64_t total = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (uint16_t rc = OpenPart(paths[i], static_cast<uint8_t>(i), paths.size(), &parts[i])) {
      return rc;
    }
    if (!SameSet(parts[i].header, parts[0].header)) return kInitDestroyed;
    total += parts[i].header.partPayloadSize;  // each bounded by its file's size
  }
  if (total != parts[0].header.setPayloadSize) return kInitDestroyed;

  out->header = parts[0].header;
  if (uint16_t rc = TakePayload(&parts, total, out)) return rc;
  // A mapped file is leased before it is stamped, so the stamp describes
  // the bytes the load sees; one that passed before as it is now needs no
  // digest pass.
  std::optional<qz::platform::FileStamp> stamp = MappedStamp(&parts, *out);
  if (stamp && WasChecked(*stamp, parts[0].headerBytes)) return DecodePayload(out, [] { return uint16_t{0}; });
  // The digests (a few hundred milliseconds for the largest sets) are
  // computed beside the decoding of the records, which reads only within
  // the payload whatever it holds; the verdict is waited for before the
  // matcher's databases are deserialised and before the set is used.
  DigestCheck check(parts, *out);
  const uint16_t rc = DecodePayload(out, [&] { return check.Result(); });
  if (check.Result()) return check.Result();
  if (rc == 0 && stamp) RememberChecked(*stamp, parts[0].headerBytes);
  return rc;
}

}  // namespace

uint16_t LoadDefinitions(std::span<const std::wstring> paths, Definitions* out) {
  try {
    return Load(paths, out);
  } catch (const std::bad_alloc&) {
    return kInitOutOfMemory;
  } catch (const std::length_error&) {
    return kInitOutOfMemory;
  }
}

}  // namespace qze
