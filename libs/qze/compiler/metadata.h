// The metadata source: what the signature lines cannot say. One statement a
// line, words separated by blanks, '#' starts a comment:
//   version A.B.C.D          definition version as it is printed
//   date YYYY-MM-DD          creation date
//   fup N                    FUP number
//   extensions EXT...        the engine's default extension list, in order
//   detection NAME [code|pattern] [suspicious] [remnant] [known]
//   repair NAME cut [restore LENGTH from OFFSET to DESTINATION]
//   repair NAME remove LENGTH
//   repair NAME boot track T head H sector S
// Numbers are decimal or 0x-prefixed hexadecimal (DEFINITIONS.md).
#pragma once

#include <string>
#include <string_view>

#include "compiler/source_set.h"

namespace qze::compiler {

// Adds one line to *meta; false with a message in *error when the line
// cannot be read or repeats what an earlier line settled.
bool ParseMetadataLine(std::string_view line, const SourceLocation& where, Metadata* meta, std::string* error);

}  // namespace qze::compiler
