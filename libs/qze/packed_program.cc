#include "packed_program.h"

#include "emulation_unpacker.h"
#include "upx_unpacker.h"

namespace qze {

bool UnpackProgram(std::span<const uint8_t> file, const std::function<bool(std::span<const uint8_t>)>& scan) {
  if (const auto image = UnpackUpx(file)) return scan(*image);
  return EmulateUnpacking(file, EmulationLimits{}, scan).end == EmulationEnd::kAccepted;
}

}  // namespace qze
