// Loads a definition set, one file or the split set, into Definitions: a
// single file mapped and used in place where no one else can change it
// (qz::platform::MayMapInPlace), any other set read into memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "format/definitions.h"

namespace qze {

// Returns 0, or the CmdInit code: kInitCannotOpen, kInitCannotRead,
// kInitDestroyed (truncated, digest wrong, parts or sections inconsistent),
// kInitWrongVersion (format or matcher database of another version) or
// kInitOutOfMemory. Never reads outside the files' bytes.
uint16_t LoadDefinitions(std::span<const std::wstring> paths, Definitions* out);

}  // namespace qze
