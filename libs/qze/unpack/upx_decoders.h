// The decoders of the compression methods that UPX uses for PE programs:
// NRV2B, NRV2D and NRV2E (in their 8-bit, 16-bit and 32-bit bit-buffer
// forms) and LZMA with UPX's two-byte property header. Hostile-input safe:
// every read stays inside `in`, every write inside `out`, and every loop
// consumes input, so a damaged stream ends within its length.
#pragma once

#include <cstdint>
#include <span>

namespace qze {

// UPX's method numbers.
enum UpxMethod : uint8_t {
  kUpxNrv2bLe32 = 2,
  kUpxNrv2b8 = 3,
  kUpxNrv2bLe16 = 4,
  kUpxNrv2dLe32 = 5,
  kUpxNrv2d8 = 6,
  kUpxNrv2dLe16 = 7,
  kUpxNrv2eLe32 = 8,
  kUpxNrv2e8 = 9,
  kUpxNrv2eLe16 = 10,
  kUpxLzma = 14,
};

// Decodes `in`, compressed with `method`, into exactly out.size() bytes.
// False for an unknown method, a damaged stream, or one that decodes to
// another length.
bool DecodeUpxStream(uint8_t method, std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace qze
