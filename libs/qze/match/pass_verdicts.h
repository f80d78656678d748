// The verdicts that follow a file's single matching pass when no body
// signature found it: logical signatures judged over the subsignature
// counts of the pass, and hashes of PE sections; and the allow list, which
// overrides every finding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "checks/byte_source.h"
#include "format/definitions.h"
#include "format/hash_lookup.h"
#include "match/program_layout.h"
#include "match/subsignature_counts.h"

namespace qze {

// What the pass learnt about the file.
struct FileFacts {
  uint64_t size = 0;
  uint32_t types = 0;  // RecogniseFileTypes
  const ProgramLayout* program = nullptr;
  // The kinds of the containers the object lies in, outermost first
  // (qze/container_types.h); empty for an object in none.
  std::span<const uint8_t> containers;
};

// A PCRE subsignature reads at most this much of the start of a file.
inline constexpr size_t kMaxPcreSubject = 16 << 20;

// The detection of the first logical signature (in set order) whose target,
// conditions and expression hold, or none. Only the signatures with a
// counted subsignature and those that hold without any match are judged.
// A signature's PCRE subsignatures are run over the first kMaxPcreSubject
// bytes of `source` (read once, when the first is run) only when their
// triggers hold; a read error leaves them without matches.
std::optional<uint32_t> JudgeLogicals(const Definitions& defs, const SubsignatureCounts& counts,
                                      const FileFacts& file, const ByteSource& source);

// Hashes the sections of `program` whose raw size some section signature
// has, each read once from `source` and only when it lies within it, and
// gives the detection of the first that matches. 0 or a system error number.
int FindSectionHash(const Definitions& defs, const ProgramLayout& program, const ByteSource& source,
                    FileDigests* digests, std::optional<uint32_t>* detection);

// Reads the import table of the PE program `source` (pe/import_table.h)
// when some import hash is for its text's length, and gives the detection
// of that hash. 0 or a system error number.
int FindImportHash(const Definitions& defs, const ByteSource& source, FileDigests* digests,
                   std::optional<uint32_t>* detection);

// Whether the digests of `source` are on the allow list; hashes it only
// when some allowed digest is for its size. 0 or a system error number.
int IsAllowListed(const Definitions& defs, const ByteSource& source, FileDigests* digests, bool* allowed);

}  // namespace qze
