// The import table of a PE program as the text its import hash is taken
// of: every imported function as "library.function" in table order, the
// library's name in lower case without its extension .dll, .ocx or .sys,
// the function's name in lower case (an import by ordinal n as "ordn"),
// joined by ','. Bounded: at most kMaxImportedLibraries libraries and
// kMaxImportedFunctions functions are read, names of at most 256 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pe/pe_layout.h"

namespace qz::pe {

inline constexpr size_t kMaxImportedLibraries = 1024;
inline constexpr size_t kMaxImportedFunctions = 65536;

// Reads `n` bytes at file offset `at` into `out`; false when they are not
// all there.
using ReadAt = std::function<bool(uint64_t at, void* out, size_t n)>;

// The text of the program's import table (`size` bytes of file, read
// through `read`, laid out as `layout`); none when it has no imports or
// its table cannot be read whole.
std::optional<std::string> ImportTableText(const ReadAt& read, uint64_t size, const PeLayout& layout);

}  // namespace qz::pe
