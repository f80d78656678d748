// The ARJ decompressors: methods 1 to 3 (static Huffman blocks over a
// 26,624-byte window: literal/length codes, position codes, and a code for
// the code lengths, as the published ARJ technical description gives them)
// and method 4 (unary-prefixed lengths and positions, no Huffman codes).
#pragma once

#include <cstdint>
#include <functional>

namespace qzpack {

// Reads the compressed bits: the next byte, -1 at the end of the data.
using ArjInput = std::function<int()>;
// Takes decoded bytes; false stops decoding (a limit or a write error).
using ArjOutput = std::function<bool(const uint8_t*, size_t)>;

enum class ArjResult { kOk, kDamaged, kStopped };

// Decodes `originalSize` bytes of `method` (1 to 4).
ArjResult ArjDecode(int method, uint64_t originalSize, const ArjInput& input, const ArjOutput& output);

}  // namespace qzpack
