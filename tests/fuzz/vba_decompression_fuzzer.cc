// The decompression of VBA project streams, and the macro heuristic's reading
// of source text (the input itself and what it decompresses to).
#include <cstdint>
#include <vector>

#include "checks/macro_heuristic.h"
#include "checks/vba_compression.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qze::MacroTraits traits;
  qze::ReadMacroSource(qz::fuzz::AsText({data, size}), &traits);
  std::vector<uint8_t> out;
  // Room for everything, and a limit that stops inside a chunk.
  for (size_t max_out : {size_t{1} << 20, size_t{4097}}) {
    const qze::VbaDecompression result = qze::DecompressVba({data, size}, max_out, &out);
    QZ_FUZZ_EXPECT(out.size() <= max_out);
    if (result != qze::VbaDecompression::kDamaged) {
      qze::ReadMacroSource(qz::fuzz::AsText(out), &traits);
    }
  }
  return 0;
}
