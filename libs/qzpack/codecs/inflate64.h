// Inflate of RFC 1951 with the Deflate64 extension that zip's method 9 uses:
// a 64 KiB window, length code 285 for 3 + 16 extra bits, and distance codes
// 30 and 31 (32,769 and 49,153, 14 extra bits each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qzpack {

// The next byte of the compressed data, -1 at its end.
using InflateInput = std::function<int()>;
// Takes decoded bytes; false stops.
using InflateOutput = std::function<bool(const uint8_t*, size_t)>;

enum class InflateResult { kOk, kDamaged, kStopped };

InflateResult Inflate64(const InflateInput& input, const InflateOutput& output);

}  // namespace qzpack
