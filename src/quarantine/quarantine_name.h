// Names of quarantine files: eight lowercase hexadecimal digits and ".qua",
// derived from the source path and unique in the directory when made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

// The first candidate number of a source path (see the rule in the source).
uint32_t QuarantineNameNumber(std::wstring_view source);

// Appends a free name to *path (the quarantine directory, ending in a
// separator) and stores the name alone in *name; returns 0.
int MakeQuarantineName(std::wstring* path, std::wstring* name, std::wstring_view source);

// The same from the candidate *number on; *number becomes the number of the
// name chosen, so that a caller whose exclusive create still finds the name
// taken (a dangling link looks free) can go on with the next number.
int MakeQuarantineNameFrom(std::wstring* path, std::wstring* name, uint32_t* number);
// The candidate that follows a taken number.
uint32_t NextQuarantineNameNumber(uint32_t number);

}  // namespace qz
