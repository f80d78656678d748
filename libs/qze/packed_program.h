// Unpacking a runtime-packed PE program: UPX statically, every other
// packer by emulating its unpacking stub.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace qze {

// Hands the unpacked program of `file` (a whole PE file held in memory) to
// `scan`: the rebuilt UPX program, or else, while `*emulations` is above 0
// (it counts down), each image the emulation dumps until `scan` returns
// true. Returns what the last call of `scan` returned (false when none was
// made).
bool UnpackProgram(std::span<const uint8_t> file, int* emulations,
                   const std::function<bool(std::span<const uint8_t>)>& scan);

}  // namespace qze
