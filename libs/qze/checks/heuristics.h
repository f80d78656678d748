// The heuristics that -heuristic 1 to 3 select (CHECKS.md): an executable
// behind a harmless extension (HIDDENEXT), a double extension
// (HEUR-DBLEXT) and a runtime-packed program (PCK). Each judges the object's
// name and the headers the engine read anyway; none reads more of the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "checks/object_name.h"
#include "unpack/executable_header.h"

namespace qze {

// The level the scan flags ask for: 0 (none) to 3; the highest bit set wins.
int HeuristicLevel(uint16_t flags);

struct HeuristicInput {
  int level;
  const NameExtensions& name;
  const ExecutableHeader& header;
  std::span<const uint8_t> head;  // the file's first bytes
  uint64_t fileSize;
  bool readPackHeader;  // may look at the packer's header inside the file
};

// The detection name of the first heuristic of the level that applies, in
// the order HIDDENEXT, HEUR-DBLEXT, PCK; empty when none does.
std::string JudgeByHeuristics(const HeuristicInput& in);

}  // namespace qze
