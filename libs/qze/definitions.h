// A loaded definition set: the decoded records, and the payload that the
// names, the extension list and the matcher's database come from.
#pragma once

#include <hs/hs.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "definition_format.h"

namespace qze {

struct HsDatabaseDeleter {
  void operator()(hs_database_t* db) const { hs_free_database(db); }
};

struct Definitions {
  vdf::Header header;
  // The set's payload; names and extensions point into it.
  std::unique_ptr<uint8_t[]> payload;
  size_t payload_size = 0;
  std::vector<vdf::Detection> detections;
  std::vector<const uint8_t*> names;  // per detection: a length byte and the name
  std::vector<vdf::HashSignature> hashes;  // in vdf::HashLess order
  std::vector<vdf::BodySignature> bodies;  // indexed by the database's pattern ids
  std::vector<vdf::RepairRecipe> recipes;
  const uint8_t* extensions = nullptr;  // extension_count length-prefixed entries
  uint16_t extension_count = 0;
  // The body patterns: those of bounded length matched in overlapping
  // windows, the others over the file as one stream. Either may be null.
  std::unique_ptr<hs_database_t, HsDatabaseDeleter> block_database;
  uint32_t block_overlap = 0;
  // Prefilters in the block database (ids from bodies.size() on), one per
  // stream pattern, or none: with them the stream database need only run
  // from the first prefilter match on.
  uint32_t prefilters = 0;
  std::unique_ptr<hs_database_t, HsDatabaseDeleter> stream_database;
  // The boot signatures, each under the id of its body signature record.
  std::unique_ptr<hs_database_t, HsDatabaseDeleter> boot_database;
};

}  // namespace qze
