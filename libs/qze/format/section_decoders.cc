// The decoders of the section table's rows, which check a section before
// the payload's digest is known and take what it holds into the loaded
// set, and the deserialisers of its matcher databases. They read only within
// the payload, whatever it holds.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "format/logical_expression.h"
#include "format/section_codecs.h"
#include "qze/engine_records.h"

namespace qze::vdf {
namespace {

std::span<const uint8_t> BytesOf(const Definitions& d, const Section& s) {
  return d.payload.subspan(s.offset, s.size);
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

// Fixed-size records used in place, each decodable; the section table's
// walk has checked that they fill the section.
template <typename View, typename Record, typename Decode>
bool TakeRecords(const Definitions& d, const std::optional<Section>& section, Decode decode, View* out) {
  *out = View();
  if (!section) return true;
  const auto bytes = BytesOf(d, *section);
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

// Every table of a hash set sorted, its sizes of the table's width, its
// detections in range (any when `detections` is UINT32_MAX).
bool HashesValid(const Definitions& d, const HashSet& set, uint64_t detections) {
  for (size_t t = 0; t < kHashTables; ++t) {
    const HashTable& table = set.tables[t];
    const bool wide = HashTableWide(t);
    ReleaseBehind pages(d, table.Records());
    for (size_t i = 0; i < table.size(); ++i) {
      if ((table.SizeAt(i) >= kWideSizes) != wide) return false;
      if (detections != UINT32_MAX && table.DetectionAt(i) >= detections) return false;
      if (i > 0 && table.Less(i, i - 1)) return false;
      pages.Passed(table.DigestAt(i));
    }
  }
  return true;
}

// A hash section in place, checked; its pages are handed back once read.
bool TakeHashes(const Definitions& d, const std::optional<Section>& section, uint64_t detections, HashSet* out) {
  *out = HashSet();
  if (!section) return true;
  HashSet set;
  if (!SplitHashSection(BytesOf(d, *section), section->count, &set) || !HashesValid(d, set, detections)) {
    return false;
  }
  *out = set;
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

// One more block database of the set; its bytes are given back once
// deserialised.
uint16_t DeserializeBlock(std::span<const uint8_t> bytes, Definitions* d) {
  d->blockDatabases.emplace_back();
  if (uint16_t rc = Deserialize(bytes, "BLOCK", &d->blockDatabases.back())) return rc;
  d->Discard(bytes);
  return 0;
}

}  // namespace

// Each names a repair recipe or none.
bool DecodeDetectionSection(const std::optional<Section>& section, const FoundSections& sections, Definitions* d) {
  const uint32_t recipes = sections.Count(SectionKind::kRepairRecipes);
  auto decode = [recipes](ByteReader* in, Detection* det) {
    return DecodeDetection(in, det) && (det->recipe == kNoRecipe || det->recipe < recipes);
  };
  return TakeRecords<DetectionRecords, Detection>(*d, section, decode, &d->detections);
}

// One name per detection: offsets that point at the names one after
// another, each 1 to 255 bytes, filling the section exactly.
bool DecodeNameSection(const std::optional<Section>& section, const FoundSections& sections, Definitions* d) {
  const size_t count = sections.Count(SectionKind::kDetections);
  if (section->count != count) return false;
  const auto bytes = BytesOf(*d, *section);
  if (bytes.size() / 4 < count) return false;
  const NameTable names(bytes, count);
  ReleaseBehind offsets(*d, bytes.first(count * 4)), strings(*d, bytes.subspan(count * 4));
  size_t pos = count * 4;
  for (size_t i = 0; i < count; ++i) {
    if (names.OffsetAt(i) != pos || pos >= bytes.size()) return false;
    const size_t length = bytes[pos];
    if (length == 0 || bytes.size() - pos - 1 < length) return false;
    pos += 1 + length;
    offsets.Passed(bytes.data() + i * 4);
    strings.Passed(bytes.data() + pos);
  }
  if (pos != bytes.size()) return false;
  d->names = names;
  return true;
}

bool DecodeHashSignatureSection(const std::optional<Section>& section, const FoundSections& sections,
                                Definitions* d) {
  return TakeHashes(*d, section, sections.Count(SectionKind::kDetections), &d->hashes);
}

bool DecodeAllowedHashSection(const std::optional<Section>& section, const FoundSections&, Definitions* d) {
  return TakeHashes(*d, section, UINT32_MAX, &d->allowed);
}

bool DecodeSectionHashSection(const std::optional<Section>& section, const FoundSections& sections,
                              Definitions* d) {
  return TakeHashes(*d, section, sections.Count(SectionKind::kDetections), &d->sectionHashes);
}

bool DecodeImportHashSection(const std::optional<Section>& section, const FoundSections& sections, Definitions* d) {
  return TakeHashes(*d, section, sections.Count(SectionKind::kDetections), &d->importHashes);
}

bool DecodeLogicalSection(const std::optional<Section>& section, const FoundSections&, Definitions* d) {
  return TakeRecords<LogicalRecords, LogicalSignature>(*d, section, DecodeLogical, &d->logicals);
}

// Checked with the logical signatures that point into them (ReferencesValid).
bool DecodeExpressionSection(const std::optional<Section>& section, const FoundSections&, Definitions* d) {
  d->expressions = section ? BytesOf(*d, *section) : std::span<const uint8_t>();
  return true;
}

bool DecodeBodySection(const std::optional<Section>& section, const FoundSections&, Definitions* d) {
  d->bodies.clear();
  if (!section) return true;
  ByteReader in(BytesOf(*d, *section));
  d->bodies.resize(section->count);
  return std::all_of(d->bodies.begin(), d->bodies.end(), [&in](BodySignature& b) { return DecodeBody(&in, &b); });
}

// The PCRE subsignatures: each of a logical signature and a subsignature
// number of it, in the order of their logical signatures, with a trigger
// program valid for that signature and an expression that compiles.
bool DecodePcreSection(const std::optional<Section>& section, const FoundSections&, Definitions* d) {
  d->pcres.clear();
  d->pcreCodes.clear();
  if (!section) return true;
  if (!DecodePcres(BytesOf(*d, *section), section->count, &d->pcres)) return false;
  for (size_t i = 0; i < d->pcres.size(); ++i) {
    const PcreSubsignature& p = d->pcres[i];
    if (p.logical >= d->logicals.size() || (i > 0 && p.logical < d->pcres[i - 1].logical)) return false;
    const uint32_t subsignatures = d->logicals[p.logical].subsignatures;
    if (p.number >= subsignatures || !ValidExpression(p.trigger, subsignatures)) return false;
    std::string error;
    d->pcreCodes.push_back(CompilePcre(p.pattern, p.options, &error));
    if (!d->pcreCodes.back()) return false;
  }
  return true;
}

// The container conditions: each of a logical signature, in their order,
// one at most per signature.
bool DecodeContainerSection(const std::optional<Section>& section, const FoundSections&, Definitions* d) {
  d->containers.clear();
  if (!section) return true;
  ByteReader in(BytesOf(*d, *section));
  d->containers.resize(section->count);
  for (size_t i = 0; i < d->containers.size(); ++i) {
    ContainerCondition& c = d->containers[i];
    if (!DecodeContainerCondition(&in, &c) || c.logical >= d->logicals.size() ||
        (i > 0 && c.logical <= d->containers[i - 1].logical)) {
      return false;
    }
  }
  return true;
}

// Exactly one confirmation for each body signature with a literal core,
// none for another.
bool DecodeConfirmationSection(const std::optional<Section>& section, const FoundSections&, Definitions* d) {
  d->confirmations.clear();
  if (section && !DecodeConfirmations(BytesOf(*d, *section), section->count, kMaxBlockOverlap, &d->confirmations)) {
    return false;
  }
  for (size_t i = 0; i < d->confirmations.size(); ++i) {
    const uint32_t body = d->confirmations[i].body;
    if (body >= d->bodies.size() || !(d->bodies[body].flags & kBodyConfirmed) ||
        d->bodies[body].confirmation != kNoConfirmation) {
      return false;
    }
    d->bodies[body].confirmation = static_cast<uint32_t>(i);
  }
  return std::none_of(d->bodies.begin(), d->bodies.end(), [](const BodySignature& b) {
    return (b.flags & kBodyConfirmed) && b.confirmation == kNoConfirmation;
  });
}

// The overlap and the number of prefilters before the serialised database.
bool DecodeBlockDatabaseSection(const std::optional<Section>& section, const FoundSections&, Definitions* d) {
  d->blockOverlap = 0;
  d->prefilters = 0;
  if (!section) return true;
  ByteReader prefix(BytesOf(*d, *section));
  return prefix.U32(&d->blockOverlap) && prefix.U32(&d->prefilters) && d->blockOverlap <= kMaxBlockOverlap;
}

// Only beside the block database's first part.
bool DecodeMoreBlockDatabasesSection(const std::optional<Section>& section, const FoundSections& sections,
                                     Definitions*) {
  return !section || sections[SectionKind::kBlockDatabase];
}

bool DecodeRecipeSection(const std::optional<Section>& section, const FoundSections&, Definitions* d) {
  return TakeRecords<RecipeRecords, RepairRecipe>(*d, section, DecodeRecipe, &d->recipes);
}

// At most 65,535 extensions of 1 to 15 bytes, filling the section exactly.
bool DecodeExtensionSection(const std::optional<Section>& section, const FoundSections&, Definitions* d) {
  d->extensions = nullptr;
  d->extensionCount = 0;
  if (!section) return true;
  const auto bytes = BytesOf(*d, *section);
  if (section->count > UINT16_MAX || !WalkStrings(bytes, section->count, kMaxExtensionLength)) return false;
  d->extensions = bytes.data();
  d->extensionCount = static_cast<uint16_t>(section->count);
  return true;
}

uint16_t DeserializeBlockDatabase(const Section& section, Definitions* d) {
  return DeserializeBlock(BytesOf(*d, section).subspan(kBlockDatabasePrefix), d);
}

// Parts one after another, each its size and the serialised database.
uint16_t DeserializeMoreBlockDatabases(const Section& section, Definitions* d) {
  ByteReader parts(BytesOf(*d, section));
  uint64_t size = 0;
  while (parts.Remaining() > 0) {
    if (!parts.U64(&size) || size > parts.Remaining()) return kInitDestroyed;
    if (uint16_t rc = DeserializeBlock(BytesOf(*d, section).subspan(parts.Position(), size), d)) return rc;
    parts.Skip(size);
  }
  return 0;
}

uint16_t DeserializeStreamDatabase(const Section& section, Definitions* d) {
  if (uint16_t rc = Deserialize(BytesOf(*d, section), "STREAM", &d->streamDatabase)) return rc;
  d->Discard(BytesOf(*d, section));
  return 0;
}

uint16_t DeserializeBootDatabase(const Section& section, Definitions* d) {
  if (uint16_t rc = Deserialize(BytesOf(*d, section), "BLOCK", &d->bootDatabase)) return rc;
  d->Discard(BytesOf(*d, section));
  return 0;
}

bool ReferencesValid(const FoundSections& sections, Definitions* d) {
  d->unconditionalLogicals.clear();
  d->needsProgramLayout = !d->sectionHashes.empty() || !d->importHashes.empty();
  d->needsVersionInfo = false;
  constexpr uint32_t kTextKinds =
      FileTypeBit(Target::kHtml) | FileTypeBit(Target::kMail) | FileTypeBit(Target::kText);
  auto note_target = [&](Target t) { d->needsTextKinds |= (FileTypeBit(t) & kTextKinds) != 0; };
  d->needsTextKinds = false;
  const size_t detections = d->detections.size();
  for (const BodySignature& b : d->bodies) {
    if (b.flags & kBodySubsignature) {
      if (b.detection >= d->logicals.size() || b.subsignature >= d->logicals[b.detection].subsignatures) {
        return false;
      }
    } else if (b.detection >= detections) {
      return false;
    }
    if (b.offsetKind >= OffsetKind::kEntryPoint) d->needsProgramLayout = true;
    if (b.offsetKind == OffsetKind::kVersionInfo) d->needsVersionInfo = true;
    note_target(b.target);
  }
  const std::vector<uint32_t> none(kMaxSubsignatures, 0);
  for (size_t i = 0; i < d->logicals.size(); ++i) {
    const LogicalSignature l = d->logicals[i];
    if (l.detection >= detections || l.expressionOffset > d->expressions.size() ||
        l.expressionSize > d->expressions.size() - l.expressionOffset) {
      return false;
    }
    const auto program = d->expressions.subspan(l.expressionOffset, l.expressionSize);
    if (!ValidExpression(program, l.subsignatures)) return false;
    if (EvaluateExpression(program, std::span(none).first(l.subsignatures))) {
      d->unconditionalLogicals.push_back(static_cast<uint32_t>(i));
    }
    if (l.needs_program()) d->needsProgramLayout = true;
    note_target(l.target);
  }
  // The databases' patterns, less the prefilters (one per stream pattern,
  // or none), are the body signatures.
  const uint64_t blocked =
      uint64_t{sections.Count(SectionKind::kBlockDatabase)} + sections.Count(SectionKind::kMoreBlockDatabases);
  const uint64_t streamed = sections.Count(SectionKind::kStreamDatabase);
  const uint64_t booted = sections.Count(SectionKind::kBootDatabase);
  return d->prefilters <= blocked && blocked - d->prefilters + streamed + booted == d->bodies.size() &&
         (d->prefilters == 0 || d->prefilters == streamed);
}

}  // namespace qze::vdf
