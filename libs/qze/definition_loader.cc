#include "definition_loader.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <array>
#include <functional>
#include <system_error>
#include <thread>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logical_expression.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/mapped_file.h"
#include "platform/worker_thread.h"
#include "qze/engine_records.h"

namespace qze {
namespace {

using vdf::SectionKind;

struct Part {
  qz::platform::File file;
  vdf::Header header;
  std::array<uint8_t, vdf::kHeaderSize> header_bytes{};
};

bool SameSet(const vdf::Header& a, const vdf::Header& b) {
  return a.format_version == b.format_version && a.part_count == b.part_count &&
         a.vdf_version == b.vdf_version && a.year == b.year && a.month == b.month &&
         a.day == b.day && a.fup == b.fup && a.set_payload_size == b.set_payload_size &&
         a.set_id == b.set_id;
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
  if (uint16_t rc = ReadExactly(&part->file, part->header_bytes.data(), vdf::kHeaderSize)) return rc;
  uint16_t version = 0;
  if (!vdf::DecodeHeader(part->header_bytes, &part->header, &version)) {
    return version != 0 && version != vdf::kFormatVersion ? kInitWrongVersion : kInitDestroyed;
  }
  if (part->header.format_version != vdf::kFormatVersion) return kInitWrongVersion;
  const vdf::Header& h = part->header;
  if (h.part_index != index || h.part_count != count) return kInitDestroyed;
  if (file_size - vdf::kHeaderSize != h.part_payload_size) return kInitDestroyed;
  if (h.month < 1 || h.month > 12 || h.day < 1 || h.day > 31) return kInitDestroyed;
  return 0;
}

// Finds the section of a kind; a kind present twice makes the set inconsistent.
bool FindSection(const std::vector<vdf::Section>& sections, SectionKind kind,
                 std::optional<vdf::Section>* found) {
  found->reset();
  for (const vdf::Section& s : sections) {
    if (s.kind != kind) continue;
    if (found->has_value()) return false;
    *found = s;
  }
  return true;
}

template <typename Record, typename Decode>
bool DecodeRecords(std::span<const uint8_t> payload, const std::optional<vdf::Section>& section,
                   size_t record_size, Decode decode, std::vector<Record>* out) {
  out->clear();
  if (!section) return true;
  if (section->size != static_cast<uint64_t>(section->count) * record_size) return false;
  ByteReader in(payload.subspan(section->offset, section->size));
  out->resize(section->count);
  for (Record& r : *out) {
    if (!decode(&in, &r)) return false;
  }
  return true;
}

// Walks `count` length-prefixed strings of 1 to `max_length` bytes that fill
// the section exactly.
bool WalkStrings(std::span<const uint8_t> bytes, size_t count, size_t max_length) {
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pos >= bytes.size()) return false;
    const size_t length = bytes[pos];
    if (length == 0 || length > max_length || bytes.size() - pos - 1 < length) return false;
    pos += 1 + length;
  }
  return pos == bytes.size();
}

// Hands a section's pages back to the file cache as a check walks over
// it, a megabyte at a time, so that a check of hundreds of megabytes keeps
// little of them resident.
class ReleaseBehind {
 public:
  ReleaseBehind(const Definitions& d, std::span<const uint8_t> bytes) : d_(d), bytes_(bytes) {}
  ~ReleaseBehind() { d_.Release(bytes_.subspan(done_)); }
  ReleaseBehind(const ReleaseBehind&) = delete;
  ReleaseBehind& operator=(const ReleaseBehind&) = delete;
  // The check has read the bytes before `at`.
  void Passed(const uint8_t* at) {
    const size_t passed = static_cast<size_t>(at - bytes_.data());
    if (passed - done_ < kStep) return;
    d_.Release(bytes_.subspan(done_, passed - done_));
    done_ = passed;
  }

 private:
  static constexpr size_t kStep = size_t{1} << 20;
  const Definitions& d_;
  std::span<const uint8_t> bytes_;
  size_t done_ = 0;
};

// The names of `count` detections: offsets that point at the names one
// after another, each 1 to 255 bytes, filling the section exactly.
bool NamesValid(const Definitions& d, std::span<const uint8_t> bytes, size_t count) {
  if (bytes.size() / 4 < count) return false;
  const vdf::NameTable names(bytes, count);
  ReleaseBehind offsets(d, bytes.first(count * 4)), strings(d, bytes.subspan(count * 4));
  size_t pos = count * 4;
  for (size_t i = 0; i < count; ++i) {
    if (names.OffsetAt(i) != pos || pos >= bytes.size()) return false;
    const size_t length = bytes[pos];
    if (length == 0 || bytes.size() - pos - 1 < length) return false;
    pos += 1 + length;
    offsets.Passed(bytes.data() + i * 4);
    strings.Passed(bytes.data() + pos);
  }
  return pos == bytes.size();
}

// Every table of a hash set sorted, its sizes of the table's width, its
// detections in range (any when `detections` is UINT32_MAX).
bool HashesValid(const Definitions& d, const vdf::HashSet& set, uint64_t detections) {
  for (size_t t = 0; t < vdf::kHashTables; ++t) {
    const vdf::HashTable& table = set.tables[t];
    const bool wide = vdf::HashTableWide(t);
    ReleaseBehind pages(d, table.Records());
    for (size_t i = 0; i < table.size(); ++i) {
      if ((table.SizeAt(i) >= vdf::kWideSizes) != wide) return false;
      if (detections != UINT32_MAX && table.DetectionAt(i) >= detections) return false;
      if (i > 0 && table.Less(i, i - 1)) return false;
      pages.Passed(table.DigestAt(i));
    }
  }
  return true;
}

// A hash section in place, checked; its pages are handed back once read.
bool TakeHashes(const Definitions& d, const std::optional<vdf::Section>& section, uint64_t detections,
                vdf::HashSet* out) {
  *out = vdf::HashSet();
  if (!section) return true;
  const auto bytes = d.payload.subspan(section->offset, section->size);
  vdf::HashSet set;
  if (!vdf::SplitHashSection(bytes, section->count, &set) || !HashesValid(d, set, detections)) return false;
  *out = set;
  return true;
}

// Fixed-size records used in place: `count` of them filling the section,
// each decodable.
template <typename View, typename Record, typename Decode>
bool TakeRecords(const Definitions& d, const std::optional<vdf::Section>& section, size_t record_size,
                 Decode decode, View* out) {
  *out = View();
  if (!section) return true;
  if (section->size != static_cast<uint64_t>(section->count) * record_size) return false;
  const auto bytes = d.payload.subspan(section->offset, section->size);
  ByteReader in(bytes);
  ReleaseBehind pages(d, bytes);
  Record r{};
  for (uint32_t i = 0; i < section->count; ++i) {
    if (!decode(&in, &r)) return false;
    pages.Passed(bytes.data() + in.Position());
  }
  *out = View(bytes);
  return true;
}

// The body signatures name a detection, or as subsignatures a logical
// signature and one of its subsignatures; every program is well formed.
// Notes which logical signatures hold without any match and whether the
// set needs the layout of programs.
bool LogicalsValid(Definitions* d, size_t detections) {
  d->unconditional_logicals.clear();
  d->needs_program_layout = !d->section_hashes.empty();
  constexpr uint32_t kTextKinds = vdf::FileTypeBit(vdf::Target::kHtml) | vdf::FileTypeBit(vdf::Target::kMail) |
                                  vdf::FileTypeBit(vdf::Target::kText);
  auto note_target = [&](vdf::Target t) { d->needs_text_kinds |= (vdf::FileTypeBit(t) & kTextKinds) != 0; };
  d->needs_text_kinds = false;
  for (const vdf::BodySignature& b : d->bodies) {
    if (b.flags & vdf::kBodySubsignature) {
      if (b.detection >= d->logicals.size() || b.subsignature >= d->logicals[b.detection].subsignatures) {
        return false;
      }
    } else if (b.detection >= detections) {
      return false;
    }
    if (b.offset_kind >= vdf::OffsetKind::kEntryPoint) d->needs_program_layout = true;
    note_target(b.target);
  }
  const std::vector<uint32_t> none(vdf::kMaxSubsignatures, 0);
  for (size_t i = 0; i < d->logicals.size(); ++i) {
    const vdf::LogicalSignature l = d->logicals[i];
    if (l.detection >= detections || l.expression_offset > d->expressions.size() ||
        l.expression_size > d->expressions.size() - l.expression_offset) {
      return false;
    }
    const auto program = d->expressions.subspan(l.expression_offset, l.expression_size);
    if (!vdf::ValidExpression(program, l.subsignatures)) return false;
    if (vdf::EvaluateExpression(program, std::span(none).first(l.subsignatures))) {
      d->unconditional_logicals.push_back(static_cast<uint32_t>(i));
    }
    if (l.needs_program()) d->needs_program_layout = true;
    note_target(l.target);
  }
  return true;
}

// The PCRE subsignatures: each of a logical signature and a subsignature
// number of it, in the order of their logical signatures, with a trigger
// program valid for that signature and an expression that compiles.
bool TakePcres(std::span<const uint8_t> payload, const std::optional<vdf::Section>& section, Definitions* d) {
  d->pcres.clear();
  d->pcre_codes.clear();
  if (!section) return true;
  if (!vdf::DecodePcres(payload.subspan(section->offset, section->size), section->count, &d->pcres)) return false;
  for (size_t i = 0; i < d->pcres.size(); ++i) {
    const vdf::PcreSubsignature& p = d->pcres[i];
    if (p.logical >= d->logicals.size() || (i > 0 && p.logical < d->pcres[i - 1].logical)) return false;
    const uint32_t subsignatures = d->logicals[p.logical].subsignatures;
    if (p.number >= subsignatures || !vdf::ValidExpression(p.trigger, subsignatures)) return false;
    std::string error;
    d->pcre_codes.push_back(CompilePcre(p.pattern, p.options, &error));
    if (!d->pcre_codes.back()) return false;
  }
  return true;
}

// The confirmations of the bodies with a literal core: exactly one for each
// such body, none for another.
bool TakeConfirmations(std::span<const uint8_t> payload, const std::optional<vdf::Section>& section,
                       Definitions* d) {
  d->confirmations.clear();
  if (section && !vdf::DecodeConfirmations(payload.subspan(section->offset, section->size), section->count,
                                           vdf::kMaxBlockOverlap, &d->confirmations)) {
    return false;
  }
  for (size_t i = 0; i < d->confirmations.size(); ++i) {
    const uint32_t body = d->confirmations[i].body;
    if (body >= d->bodies.size() || !(d->bodies[body].flags & vdf::kBodyConfirmed) ||
        d->bodies[body].confirmation != vdf::kNoConfirmation) {
      return false;
    }
    d->bodies[body].confirmation = static_cast<uint32_t>(i);
  }
  return std::none_of(d->bodies.begin(), d->bodies.end(), [](const vdf::BodySignature& b) {
    return (b.flags & vdf::kBodyConfirmed) && b.confirmation == vdf::kNoConfirmation;
  });
}

// Deserialises a matcher database that must be of the given mode.
uint16_t Deserialize(std::span<const uint8_t> bytes, std::string_view mode,
                     std::unique_ptr<hs_database_t, HsDatabaseDeleter>* out) {
  hs_database_t* db = nullptr;
  switch (hs_deserialize_database(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &db)) {
    case HS_SUCCESS: break;
    case HS_DB_VERSION_ERROR:
    case HS_DB_PLATFORM_ERROR: return kInitWrongVersion;
    case HS_NOMEM: return kInitOutOfMemory;
    default: return kInitDestroyed;
  }
  out->reset(db);
  char* info = nullptr;
  if (hs_database_info(db, &info) != HS_SUCCESS) return kInitOutOfMemory;
  const bool right_mode = std::string_view(info).ends_with(std::string("Mode: ") + std::string(mode));
  std::free(info);
  return right_mode ? 0 : kInitDestroyed;
}

// One more block database of the set.
uint16_t DeserializeBlock(std::span<const uint8_t> bytes, Definitions* d) {
  d->block_databases.emplace_back();
  return Deserialize(bytes, "BLOCK", &d->block_databases.back());
}

// `digests` gives 0 when every part's digest matched, else kInitDestroyed
// or kInitOutOfMemory; it is asked before anything reaches the matcher,
// which takes its databases on trust.
uint16_t DecodePayload(Definitions* d, const std::function<uint16_t()>& digests) {
  const std::span<const uint8_t> payload = d->payload;
  ByteReader table(payload);
  std::vector<vdf::Section> sections;
  if (!vdf::DecodeSectionTable(&table, &sections)) return kInitDestroyed;
  for (const vdf::Section& s : sections) {
    if (s.offset > payload.size() || s.size > payload.size() - s.offset) return kInitDestroyed;
  }
  std::optional<vdf::Section> detections, names, hashes, bodies, block, stream, recipes, extensions,
      allowed, section_hashes, logicals, expressions, boot, confirmations, more_blocks, pcres;
  if (!FindSection(sections, SectionKind::kDetections, &detections) ||
      !FindSection(sections, SectionKind::kNames, &names) ||
      !FindSection(sections, SectionKind::kHashSignatures, &hashes) ||
      !FindSection(sections, SectionKind::kBodySignatures, &bodies) ||
      !FindSection(sections, SectionKind::kBlockDatabase, &block) ||
      !FindSection(sections, SectionKind::kStreamDatabase, &stream) ||
      !FindSection(sections, SectionKind::kBootDatabase, &boot) ||
      !FindSection(sections, SectionKind::kRepairRecipes, &recipes) ||
      !FindSection(sections, SectionKind::kExtensions, &extensions) ||
      !FindSection(sections, SectionKind::kAllowedHashes, &allowed) ||
      !FindSection(sections, SectionKind::kSectionHashes, &section_hashes) ||
      !FindSection(sections, SectionKind::kLogicalSignatures, &logicals) ||
      !FindSection(sections, SectionKind::kLogicalExpressions, &expressions) ||
      !FindSection(sections, SectionKind::kCoreConfirmations, &confirmations) ||
      !FindSection(sections, SectionKind::kMoreBlockDatabases, &more_blocks) ||
      !FindSection(sections, SectionKind::kPcreSubsignatures, &pcres) || !detections ||
      !names) {
    return kInitDestroyed;
  }

  if (!TakeRecords<RecipeRecords, vdf::RepairRecipe>(*d, recipes, vdf::kRecipeRecordSize, vdf::DecodeRecipe,
                                                     &d->recipes)) {
    return kInitDestroyed;
  }
  const size_t recipe_count = d->recipes.size();
  auto decode_detection = [recipe_count](ByteReader* in, vdf::Detection* det) {
    return vdf::DecodeDetection(in, det) && (det->recipe == vdf::kNoRecipe || det->recipe < recipe_count);
  };
  if (!TakeRecords<DetectionRecords, vdf::Detection>(*d, detections, vdf::kDetectionRecordSize, decode_detection,
                                                     &d->detections) ||
      !DecodeRecords(payload, bodies, vdf::kBodyRecordSize, vdf::DecodeBody, &d->bodies) ||
      !TakeRecords<LogicalRecords, vdf::LogicalSignature>(*d, logicals, vdf::kLogicalRecordSize,
                                                          vdf::DecodeLogical, &d->logicals)) {
    return kInitDestroyed;
  }
  const size_t n = d->detections.size();
  if (names->count != n) return kInitDestroyed;
  const auto name_bytes = payload.subspan(names->offset, names->size);
  if (!NamesValid(*d, name_bytes, n)) return kInitDestroyed;
  d->names = vdf::NameTable(name_bytes, n);
  if (!TakeHashes(*d, hashes, n, &d->hashes) || !TakeHashes(*d, allowed, UINT32_MAX, &d->allowed) ||
      !TakeHashes(*d, section_hashes, n, &d->section_hashes)) {
    return kInitDestroyed;
  }
  d->expressions = expressions ? payload.subspan(expressions->offset, expressions->size)
                               : std::span<const uint8_t>();
  if (!LogicalsValid(d, n) || !TakeConfirmations(payload, confirmations, d) || !TakePcres(payload, pcres, d)) {
    return kInitDestroyed;
  }

  d->extensions = nullptr;
  d->extension_count = 0;
  if (extensions) {
    if (extensions->count > UINT16_MAX) return kInitDestroyed;
    const auto bytes = payload.subspan(extensions->offset, extensions->size);
    if (!WalkStrings(bytes, extensions->count, vdf::kMaxExtensionLength)) {
      return kInitDestroyed;
    }
    d->extensions = bytes.data();
    d->extension_count = static_cast<uint16_t>(extensions->count);
  }

  d->block_overlap = 0;
  d->prefilters = 0;
  if (block) {
    ByteReader prefix(payload.subspan(block->offset, block->size));
    if (!prefix.U32(&d->block_overlap) || !prefix.U32(&d->prefilters) ||
        d->block_overlap > vdf::kMaxBlockOverlap) {
      return kInitDestroyed;
    }
  }
  const uint64_t blocked = (block ? block->count : 0) + (more_blocks ? more_blocks->count : 0);
  const uint64_t streamed = stream ? stream->count : 0;
  const uint64_t booted = boot ? boot->count : 0;
  if ((more_blocks && !block) || d->prefilters > blocked ||
      blocked - d->prefilters + streamed + booted != d->bodies.size() ||
      (d->prefilters != 0 && d->prefilters != streamed)) {
    return kInitDestroyed;
  }
  if (uint16_t rc = digests()) return rc;
  d->block_databases.clear();
  if (block) {
    const auto bytes = payload.subspan(block->offset + vdf::kBlockDatabasePrefix,
                                       block->size - vdf::kBlockDatabasePrefix);
    if (uint16_t rc = DeserializeBlock(bytes, d)) return rc;
    d->Discard(bytes);
  }
  if (more_blocks) {
    ByteReader parts(payload.subspan(more_blocks->offset, more_blocks->size));
    uint64_t size = 0;
    while (parts.Remaining() > 0) {
      if (!parts.U64(&size) || size > parts.Remaining()) return kInitDestroyed;
      const auto bytes = payload.subspan(more_blocks->offset + parts.Position(), size);
      if (uint16_t rc = DeserializeBlock(bytes, d)) return rc;
      d->Discard(bytes);
      parts.Skip(size);
    }
  }
  if (stream) {
    const auto bytes = payload.subspan(stream->offset, stream->size);
    if (uint16_t rc = Deserialize(bytes, "STREAM", &d->stream_database)) return rc;
    d->Discard(bytes);
  }
  if (boot) {
    const auto bytes = payload.subspan(boot->offset, boot->size);
    if (uint16_t rc = Deserialize(bytes, "BLOCK", &d->boot_database)) return rc;
    d->Discard(bytes);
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
      payloads_.push_back(rest.first(parts[p].header.part_payload_size));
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
      const auto& header = parts_[p].header_bytes;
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
  std::vector<std::vector<vdf::Digest>> digests_;    // per part, per piece
  std::vector<std::pair<size_t, size_t>> pieces_;    // (part, piece)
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
    const size_t size = part.header.part_payload_size;
    if (uint16_t rc = ReadExactly(&part.file, at, size)) return rc;
    at += size;
  }
  out->payload = std::span<const uint8_t>(out->copy.data(), total);
  return 0;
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
    total += parts[i].header.part_payload_size;  // each bounded by its file's size
  }
  if (total != parts[0].header.set_payload_size) return kInitDestroyed;

  out->header = parts[0].header;
  if (uint16_t rc = TakePayload(&parts, total, out)) return rc;
  // The digests (a few hundred milliseconds for the largest sets) are
  // computed beside the decoding of the records, which reads only within
  // the payload whatever it holds; the verdict is waited for before the
  // matcher's databases are deserialised and before the set is used.
  DigestCheck check(parts, *out);
  const uint16_t rc = DecodePayload(out, [&] { return check.Result(); });
  return check.Result() ? check.Result() : rc;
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
