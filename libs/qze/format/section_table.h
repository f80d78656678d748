// The sections of a definition set's payload (DEFINITIONS.md), one row per
// kind, in the order the compiler lays them out: what the compiler encodes
// into each and what the loader checks and takes from it. A new kind of
// section is one row here with its encoder and decoder (section_codecs.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/definition_format.h"
#include "format/definitions.h"
#include "format/set_content.h"

namespace qze::vdf {

struct EncodedSection {
  uint32_t count = 0;  // the record count of its entry in the section table
  std::vector<uint8_t> bytes;
};

// The sections of a set's table whose kinds have a row, by kind; the
// others are ignored, so a later format can add sections without a new
// version.
class FoundSections {
 public:
  // False when a kind that has a row appears twice.
  bool Take(std::span<const Section> table);
  const std::optional<Section>& operator[](SectionKind kind) const { return byKind_[static_cast<size_t>(kind)]; }
  // The record count of the section of `kind`; 0 when there is none.
  uint32_t Count(SectionKind kind) const {
    const std::optional<Section>& s = (*this)[kind];
    return s ? s->count : 0;
  }

 private:
  static constexpr size_t kKinds = static_cast<size_t>(SectionKind::kImportHashes) + 1;
  std::array<std::optional<Section>, kKinds> byKind_;
};

struct SectionRow {
  SectionKind kind;
  bool required;  // a set without it is destroyed
  // The bytes of each of the section's records, which fill it exactly; 0
  // when the records are of varying size.
  size_t recordSize;
  // Takes this kind's part of `content` into *out, leaving it moved or
  // freed (a set is laid out once); false when the set has none of this
  // kind (never for a required one).
  bool (*encode)(SetContent* content, EncodedSection* out);
  // Checks the section (none when the set has none of this kind, which a
  // required one always has) and takes
  // what it holds into `d`, before the payload's digest is known: it reads
  // only within the section and may rely on the rows before it having been
  // decoded. False when the set is destroyed. Null: nothing to check.
  bool (*decode)(const std::optional<Section>& section, const FoundSections& sections, Definitions* d);
  // Once the digest matched: deserialises the matcher database the section
  // holds. 0, kInitDestroyed, kInitWrongVersion or kInitOutOfMemory. Null
  // for a section of records.
  uint16_t (*deserialize)(const Section& section, Definitions* d);
};

std::span<const SectionRow> SectionRows();

// After every row's decoder: the references between sections (the body
// signatures' detections and logical signatures, the logical signatures'
// detections and programs, the patterns of the databases against the body
// signatures), and what the set needs of a scanned file. False when the set
// is destroyed.
bool ReferencesValid(const FoundSections& sections, Definitions* d);

}  // namespace qze::vdf
