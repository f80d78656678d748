// Unpacking a runtime-packed PE program: UPX statically, every other
// packer by emulating its unpacking stub.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qze {

// The unpacked program of `file` (a whole PE file held in memory), or none
// when no unpacker gets one out of it.
std::optional<std::vector<uint8_t>> UnpackProgram(std::span<const uint8_t> file);

}  // namespace qze
