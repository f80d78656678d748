#include "packed_program.h"

#include "emulation_unpacker.h"
#include "upx_unpacker.h"

namespace qze {

bool UnpackProgram(std::span<const uint8_t> file, int* emulations,
                   const std::function<bool(std::span<const uint8_t>)>& scan) {
  if (const auto image = UnpackUpx(file)) return scan(*image);
  if (*emulations <= 0) return false;
  --*emulations;
  return EmulateUnpacking(file, EmulationLimits{}, scan).end == EmulationEnd::kAccepted;
}

}  // namespace qze
