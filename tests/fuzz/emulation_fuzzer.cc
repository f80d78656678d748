// The generic unpacker: the PE loader of the emulation, the stand-in system
// functions and the dumps, within small limits so that every input runs
// quickly; each dump goes through the carver as the engine's would.
#include <cstdint>
#include <span>

#include "embedded_programs.h"
#include "emulation_unpacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qze::EmulationLimits limits;
  limits.instructions = 200'000;
  limits.microseconds = 20'000;
  limits.image_size = 16u << 20;
  limits.allocations = 16u << 20;
  qze::EmulateUnpacking({data, size}, limits, [](std::span<const uint8_t> image) {
    qze::FindEmbeddedPrograms(image);
    return false;
  });
  return 0;
}
