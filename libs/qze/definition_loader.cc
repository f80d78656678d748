#include "definition_loader.h"

#include <algorithm>
#include <cstdlib>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/file_io.h"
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
bool WalkStrings(std::span<const uint8_t> bytes, size_t count, size_t max_length,
                 std::vector<const uint8_t*>* starts) {
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pos >= bytes.size()) return false;
    const size_t length = bytes[pos];
    if (length == 0 || length > max_length || bytes.size() - pos - 1 < length) return false;
    if (starts) starts->push_back(bytes.data() + pos);
    pos += 1 + length;
  }
  return pos == bytes.size();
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

uint16_t DecodePayload(Definitions* d) {
  const std::span<const uint8_t> payload(d->payload.get(), d->payload_size);
  ByteReader table(payload);
  std::vector<vdf::Section> sections;
  if (!vdf::DecodeSectionTable(&table, &sections)) return kInitDestroyed;
  for (const vdf::Section& s : sections) {
    if (s.offset > payload.size() || s.size > payload.size() - s.offset) return kInitDestroyed;
  }
  std::optional<vdf::Section> detections, names, hashes, bodies, block, stream, recipes, extensions, boot;
  if (!FindSection(sections, SectionKind::kDetections, &detections) ||
      !FindSection(sections, SectionKind::kNames, &names) ||
      !FindSection(sections, SectionKind::kHashSignatures, &hashes) ||
      !FindSection(sections, SectionKind::kBodySignatures, &bodies) ||
      !FindSection(sections, SectionKind::kBlockDatabase, &block) ||
      !FindSection(sections, SectionKind::kStreamDatabase, &stream) ||
      !FindSection(sections, SectionKind::kBootDatabase, &boot) ||
      !FindSection(sections, SectionKind::kRepairRecipes, &recipes) ||
      !FindSection(sections, SectionKind::kExtensions, &extensions) || !detections || !names) {
    return kInitDestroyed;
  }

  if (!DecodeRecords(payload, detections, vdf::kDetectionRecordSize, vdf::DecodeDetection,
                     &d->detections) ||
      !DecodeRecords(payload, hashes, vdf::kHashRecordSize, vdf::DecodeHash, &d->hashes) ||
      !DecodeRecords(payload, bodies, vdf::kBodyRecordSize, vdf::DecodeBody, &d->bodies) ||
      !DecodeRecords(payload, recipes, vdf::kRecipeRecordSize, vdf::DecodeRecipe, &d->recipes)) {
    return kInitDestroyed;
  }
  const size_t n = d->detections.size();
  if (names->count != n) return kInitDestroyed;
  d->names.clear();
  d->names.reserve(n);
  if (!WalkStrings(payload.subspan(names->offset, names->size), n, 255, &d->names)) {
    return kInitDestroyed;
  }
  for (const vdf::Detection& det : d->detections) {
    if (det.recipe != vdf::kNoRecipe && det.recipe >= d->recipes.size()) return kInitDestroyed;
  }
  for (size_t i = 0; i < d->hashes.size(); ++i) {
    if (d->hashes[i].detection >= n) return kInitDestroyed;
    if (i > 0 && vdf::HashLess(d->hashes[i], d->hashes[i - 1])) return kInitDestroyed;
  }
  for (const vdf::BodySignature& b : d->bodies) {
    if (b.detection >= n) return kInitDestroyed;
  }

  d->extensions = nullptr;
  d->extension_count = 0;
  if (extensions) {
    if (extensions->count > UINT16_MAX) return kInitDestroyed;
    const auto bytes = payload.subspan(extensions->offset, extensions->size);
    if (!WalkStrings(bytes, extensions->count, vdf::kMaxExtensionLength, nullptr)) {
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
        d->block_overlap > vdf::kMaxBlockOverlap || d->prefilters > block->count) {
      return kInitDestroyed;
    }
  }
  const uint64_t streamed = stream ? stream->count : 0;
  const uint64_t booted = boot ? boot->count : 0;
  if ((block ? block->count - d->prefilters : 0) + streamed + booted != d->bodies.size() ||
      (d->prefilters != 0 && d->prefilters != streamed)) {
    return kInitDestroyed;
  }
  if (block) {
    const auto bytes = payload.subspan(block->offset + vdf::kBlockDatabasePrefix,
                                       block->size - vdf::kBlockDatabasePrefix);
    if (uint16_t rc = Deserialize(bytes, "BLOCK", &d->block_database)) return rc;
  }
  if (stream) {
    const auto bytes = payload.subspan(stream->offset, stream->size);
    if (uint16_t rc = Deserialize(bytes, "STREAM", &d->stream_database)) return rc;
  }
  if (boot) {
    const auto bytes = payload.subspan(boot->offset, boot->size);
    if (uint16_t rc = Deserialize(bytes, "BLOCK", &d->boot_database)) return rc;
  }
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
  out->payload = std::make_unique_for_overwrite<uint8_t[]>(total);
  out->payload_size = total;
  uint8_t* at = out->payload.get();
  for (Part& part : parts) {
    const size_t size = part.header.part_payload_size;
    if (uint16_t rc = ReadExactly(&part.file, at, size)) return rc;
    const auto digest = vdf::PartDigest(std::span(part.header_bytes).first(vdf::kDigestOffset),
                                        std::span<const uint8_t>(at, size));
    if (!std::equal(digest.begin(), digest.end(), part.header_bytes.begin() + vdf::kDigestOffset)) {
      return kInitDestroyed;
    }
    at += size;
  }
  return DecodePayload(out);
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
