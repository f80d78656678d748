// The published logical signature line:
//   name;target description;expression;subsignature0[;subsignature1...]
// The target description is comma-separated key:value pairs (Engine,
// Target, FileSize, EntryPoint, NumberOfSections); the expression combines
// subsignature numbers with & and | (& binds closer), parentheses and the
// count comparisons =x, >x, <x, each with ,y for at least y subsignatures
// matched; a subsignature is [offset:]hex[::modifiers] with the offsets and
// hex notation of body signatures and the modifier i (either case) or a.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "compiler/source_set.h"

namespace qze::compiler {

// A signature with more than so many subsignatures at any offset of fewer
// than so many fixed bytes is skipped (counted by its kind): they match
// nearly everywhere, and each match costs the scan a step. Real signatures
// of the published collections have up to 29 of them (a packer's).
inline constexpr size_t kShortSubsignatureBytes = 4;
inline constexpr size_t kMaxShortFloatingSubsignatures = 32;

// False for a line that cannot be compiled: with *unsupported set to what
// the engine cannot check (a condition, a subsignature kind, a modifier), or
// with a message in *error for a line that cannot be read.
bool ParseLogicalLine(std::string_view line, LogicalEntry* out, std::string* error, std::string* unsupported);

}  // namespace qze::compiler
