// A loaded definition set: the decoded records, and the payload that the
// names, the extension list and the matcher's database come from.
#pragma once

#include <hs/hs.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core_confirmation.h"
#include "definition_format.h"
#include "platform/large_buffer.h"

namespace qze {

struct HsDatabaseDeleter {
  void operator()(hs_database_t* db) const { hs_free_database(db); }
};

struct Definitions {
  vdf::Header header;
  // The set's payload; names, extensions and hash records point into it.
  qz::platform::LargeBuffer payload;
  std::vector<vdf::Detection> detections;
  std::vector<const uint8_t*> names;  // per detection: a length byte and the name
  vdf::HashRecords hashes;  // in vdf::HashLess order, in the payload
  // Files with these digests are never reported (detection unused).
  vdf::HashRecords allowed;  // in vdf::HashLess order
  // Digests of PE sections, by raw section size.
  vdf::HashRecords section_hashes;  // in vdf::HashLess order
  std::vector<vdf::LogicalSignature> logicals;
  std::span<const uint8_t> expressions;  // the logical signatures' programs
  // Logical signatures whose expression holds with no match at all: judged
  // for every file, the others only when a subsignature of theirs matched.
  std::vector<uint32_t> unconditional_logicals;
  // Some signature needs the layout of PE programs (ProgramLayout).
  bool needs_program_layout = false;
  // Some signature is limited to text, HTML or mail.
  bool needs_text_kinds = false;
  std::vector<vdf::BodySignature> bodies;  // indexed by the database's pattern ids
  // Of the bodies whose literal core alone is in the block database; the
  // programs lie in the payload.
  std::vector<vdf::CoreConfirmation> confirmations;
  std::vector<vdf::RepairRecipe> recipes;
  const uint8_t* extensions = nullptr;  // extension_count length-prefixed entries
  uint16_t extension_count = 0;
  // The body patterns: those of bounded length matched in overlapping
  // windows, the others over the file as one stream. The bounded ones may
  // be in several databases, each window matched with each in turn (a very
  // large set is matched faster in parts); none when there are none. The
  // stream database may be null.
  std::vector<std::unique_ptr<hs_database_t, HsDatabaseDeleter>> block_databases;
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
