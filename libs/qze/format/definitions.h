// A loaded definition set: the payload of its files, mapped in place or read
// into memory, and the views of its sections that are used where they lie
// (detections, names, hashes, logical signatures and their programs, repair
// recipes, extensions); the body signature records decoded, the matcher's
// databases deserialised from the payload.
#pragma once

#include <hs/hs.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "format/confirmation_program.h"
#include "format/definition_format.h"
#include "format/pcre_subsignatures.h"
#include "platform/large_buffer.h"
#include "platform/mapped_file.h"

namespace qze {

struct HsDatabaseDeleter {
  void operator()(hs_database_t* db) const { hs_free_database(db); }
};

using DetectionRecords = vdf::RecordView<vdf::Detection, vdf::kDetectionRecordSize, vdf::DecodeDetection>;
using LogicalRecords = vdf::RecordView<vdf::LogicalSignature, vdf::kLogicalRecordSize, vdf::DecodeLogical>;
using RecipeRecords = vdf::RecordView<vdf::RepairRecipe, vdf::kRecipeRecordSize, vdf::DecodeRecipe>;

struct Definitions {
  vdf::Header header;
  // The set's payload: a single file mapped where it may be (MayMapInPlace),
  // else every file's payload read into `copy`. The views below point into it.
  qz::platform::MappedFile mapping;
  qz::platform::LargeBuffer copy;
  std::span<const uint8_t> payload;
  DetectionRecords detections;
  vdf::NameTable names;  // per detection: a length byte and the name
  vdf::HashSet hashes;
  // Files with these digests are never reported (detection unused).
  vdf::HashSet allowed;
  // Digests of PE sections, by raw section size.
  vdf::HashSet sectionHashes;
  // Digests of PE import tables, by the length of the table's text.
  vdf::HashSet importHashes;
  LogicalRecords logicals;
  std::span<const uint8_t> expressions;  // the logical signatures' programs
  // Logical signatures whose expression holds with no match at all: judged
  // for every file, the others only when a subsignature of theirs matched.
  std::vector<uint32_t> unconditionalLogicals;
  // Some signature needs the layout of PE programs (ProgramLayout).
  bool needsProgramLayout = false;
  // Some signature is matched at the strings of a program's version
  // information, which then are read with its layout.
  bool needsVersionInfo = false;
  // Some signature is limited to text, HTML or mail.
  bool needsTextKinds = false;
  // PCRE subsignatures, in the order of their logical signatures, each with
  // its expression compiled at load (the library's compiled form is not
  // portable between its builds).
  std::vector<vdf::PcreSubsignature> pcres;
  std::vector<PcreCode> pcreCodes;
  // Container conditions, in the order of their logical signatures, one at
  // most per signature.
  std::vector<vdf::ContainerCondition> containers;
  std::vector<vdf::BodySignature> bodies;  // indexed by the database's pattern ids
  // Of the bodies whose literal core alone is in the block database; the
  // programs lie in the payload.
  std::vector<vdf::CoreConfirmation> confirmations;
  RecipeRecords recipes;
  const uint8_t* extensions = nullptr;  // extension_count length-prefixed entries
  uint16_t extensionCount = 0;
  // The body patterns: those of bounded length matched in overlapping
  // windows, the others over the file as one stream. The bounded ones may
  // be in several databases, each window matched with each in turn (a very
  // large set is matched faster in parts); none when there are none. The
  // stream database may be null.
  std::vector<std::unique_ptr<hs_database_t, HsDatabaseDeleter>> blockDatabases;
  uint32_t blockOverlap = 0;
  // Prefilters in the block database (ids from bodies.size() on), one per
  // stream pattern, or none: with them the stream database need only run
  // from the first prefilter match on.
  uint32_t prefilters = 0;
  std::unique_ptr<hs_database_t, HsDatabaseDeleter> streamDatabase;
  // The boot signatures, each under the id of its body signature record.
  std::unique_ptr<hs_database_t, HsDatabaseDeleter> bootDatabase;

  // Gives bytes of a mapped payload back to the system's cache once read
  // (for a copy: nothing).
  void Release(std::span<const uint8_t> bytes) const {
    if (mapping.mapped()) mapping.Release(bytes.data(), bytes.size());
  }
  // The same for bytes never read again (the serialised databases), whose
  // memory a copy gives back as well.
  void Discard(std::span<const uint8_t> bytes) const {
    Release(bytes);
    if (!mapping.mapped()) copy.Discard(bytes.data(), bytes.size());
  }
};

}  // namespace qze
