#include "emulation_unpacker.h"

namespace qze {

EmulationResult EmulateUnpacking(std::span<const uint8_t> file, const EmulationLimits& limits) {
  return {};
}

}  // namespace qze
