// The compression of VBA projects: a signature byte 1, then chunks of at
// most 4096 decompressed bytes, each either stored or a sequence of literal
// bytes and copy tokens that refer back into the same chunk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qze {

enum class VbaDecompression : uint8_t {
  kOk,
  kCut,      // stopped at `max_out` bytes; what came so far is in *out
  kDamaged,  // not a compressed container, or a chunk that does not decode
};

// Decompresses `in` into *out (replaced), never beyond `max_out` bytes.
VbaDecompression DecompressVba(std::span<const uint8_t> in, size_t max_out, std::vector<uint8_t>* out);

}  // namespace qze
