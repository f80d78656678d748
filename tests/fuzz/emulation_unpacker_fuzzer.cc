// The generic unpacker: a packed program's stub run on the emulator within
// the limits the engine gives it, every image it hands over read as a
// program.
#include <cstdint>
#include <span>

#include "emulation_unpacker.h"
#include "executable_header.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qze::EmulationLimits limits;
  int images = 0;
  const qze::EmulationResult result =
      qze::EmulateUnpacking({data, size}, limits, [&](std::span<const uint8_t> image) {
        ++images;
        qze::ReadExecutableHeader(image, image.size());
        return false;
      });
  QZ_FUZZ_EXPECT(result.dumps == images && images <= limits.dumps);
  return 0;
}
