// What a definition set holds, in the form the compiler builds it, before
// its sections are laid out (format/section_table.h encodes each part).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/definition_format.h"

namespace qze::vdf {

// A matcher database as a set holds it: serialised, and the number of its
// patterns, which is its section's record count.
struct SerializedDatabase {
  std::vector<uint8_t> bytes;
  uint32_t patterns = 0;
};

struct SetContent {
  std::vector<Detection> detections;
  std::vector<std::string> names;  // one per detection, in the same order
  std::vector<HashSignature> hashes;
  std::vector<HashSignature> allowed;  // detection unused
  std::vector<HashSignature> sectionHashes;
  std::vector<HashSignature> importHashes;  // sized by the import table's text
  std::vector<LogicalSignature> logicals;
  std::vector<uint8_t> expressions;  // the logical signatures' programs, one after another
  std::vector<uint8_t> pcres;        // the PCRE subsignatures' records, one after another
  uint32_t pcre_count = 0;
  std::vector<ContainerCondition> containers;  // in the order of their logical signatures
  std::vector<BodySignature> bodies;           // indexed by the matcher's pattern ids
  std::vector<uint8_t> confirmations;          // the programs, one after another
  uint32_t confirmationCount = 0;
  SerializedDatabase block;                    // the block database, or its first part
  uint32_t blockOverlap = 0;                   // the longest match of its patterns
  uint32_t prefilters = 0;                     // in the block database, one per stream pattern
  std::vector<SerializedDatabase> moreBlocks;  // the block database's further parts
  SerializedDatabase stream;
  SerializedDatabase boot;
  std::vector<RepairRecipe> recipes;
  std::vector<std::string> extensions;
};

}  // namespace qze::vdf
