// Recognises the kind of file that a body signature may be limited to.
#pragma once

#include <cstdint>
#include <span>

#include "definition_format.h"

namespace qze {

// kPe for a DOS header whose e_lfanew points at "PE\0\0" within `head`,
// kElf for the ELF magic, kAny for everything else. `head` is the start of
// the file, as much of it as the first read brought.
vdf::Target RecogniseFileType(std::span<const uint8_t> head);

}  // namespace qze
