// The static unpacker of UPX-packed programs: the pack header, the
// decompression, the filters and the rebuilt program.
#include <cstdint>

#include "executable_header.h"
#include "fuzz/fuzz_support.h"
#include "upx_unpacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto unpacked = qze::UnpackUpx({data, size});
  if (!unpacked) return 0;
  // What the unpacker rebuilt is read again as a program, as the scan of the
  // unpacked image reads it.
  qze::ReadExecutableHeader(*unpacked, unpacked->size());
  return 0;
}
