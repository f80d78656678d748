#include "packed_program.h"

#include "emulation_unpacker.h"
#include "upx_unpacker.h"

namespace qze {

std::optional<std::vector<uint8_t>> UnpackProgram(std::span<const uint8_t> file) {
  if (auto image = UnpackUpx(file)) return image;
  return EmulateUnpacking(file, EmulationLimits{}).image;
}

}  // namespace qze
