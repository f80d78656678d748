// The UPX unpacker of packed PE programs: the pack header, the four
// decoders (each given the input as a compressed stream of its own) and
// the rebuilt program.
#include <cstdint>
#include <span>
#include <vector>

#include "unpack/upx_decoders.h"
#include "unpack/upx_unpacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  qze::UnpackUpx(bytes);
  std::vector<uint8_t> out(size * 4 + 64);
  for (const uint8_t method : {qze::kUpxNrv2bLe32, qze::kUpxNrv2b8, qze::kUpxNrv2dLe32, qze::kUpxNrv2dLe16,
                               qze::kUpxNrv2eLe32, qze::kUpxNrv2e8, qze::kUpxLzma}) {
    qze::DecodeUpxStream(method, bytes, out);
  }
  if (size > 0) qze::UndoUpxFilter(data[0], size > 1 ? data[1] : 0, 0, out);
  return 0;
}
