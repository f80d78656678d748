/*
 * Unpacks a compressed container chunk by chunk into one growing output buffer. DecompressVba
 * checks the signature and each chunk header, copies stored chunks itself and hands compressed
 * ones to DecodeTokens. Copy tokens read back from that same output, but only as far as the start
 * of their own chunk. Bytes decoded before a cut or damage stay in *out.
 */
#include "checks/vba_compression.h"

#include <algorithm>

#include "platform/little_endian.h"

namespace qze {

using qz::platform::Le16;

namespace {

constexpr uint8_t kSignature = 0x01;
constexpr size_t kChunkOutput = 4096;
constexpr uint16_t kChunkSignature = 0x3000;  // bits 12 to 14 are 0b011
constexpr uint16_t kChunkSignatureMask = 0x7000;
constexpr uint16_t kChunkCompressed = 0x8000;
constexpr uint16_t kChunkSizeMask = 0x0FFF;

// One chunk's tokens from in[pos, end); appends to *out.
VbaDecompression DecodeTokens(std::span<const uint8_t> in, size_t pos, size_t end, size_t max_out,
                              std::vector<uint8_t>* out) {
  const size_t chunk_start = out->size();
  while (pos < end) {
    const uint8_t flags = in[pos++];
    // Flag bits are taken from the lowest up: 0 announces a literal byte, 1 a two-byte copy token.
    // The last group may have fewer than eight items.
    for (int bit = 0; bit < 8 && pos < end; ++bit) {
      if ((flags & (1 << bit)) == 0) {
        if (out->size() >= max_out) return VbaDecompression::kCut;
        out->push_back(in[pos++]);
        continue;
      }
      if (end - pos < 2) return VbaDecompression::kDamaged;
      const uint16_t token = Le16(in, pos);
      pos += 2;
      const size_t done = out->size() - chunk_start;
      // The offset takes as many bits as the chunk's output so far needs,
      // 4 at the least; the length has the rest.
      int offset_bits = 4;
      while ((size_t{1} << offset_bits) < done) ++offset_bits;
      const uint16_t length_mask = static_cast<uint16_t>(0xFFFF >> offset_bits);
      // With 3 bytes done, offset_bits is 4, so token 0x2001 gives length 1 + 3 = 4 and offset 2 +
      // 1 = 3: "abc" becomes "abcabca". With 17 bytes done, the offset takes 5 bits.
      const size_t length = (token & length_mask) + 3u;
      const size_t offset = (token >> (16 - offset_bits)) + 1u;
      if (offset > done || done + length > kChunkOutput) return VbaDecompression::kDamaged;
      // Goes byte by byte because the length may exceed the offset, and then the copy reads bytes
      // it has just written.
      for (size_t i = 0; i < length; ++i) {
        if (out->size() >= max_out) return VbaDecompression::kCut;
        const uint8_t byte = (*out)[out->size() - offset];
        out->push_back(byte);
      }
    }
  }
  return VbaDecompression::kOk;
}

}  // namespace

VbaDecompression DecompressVba(std::span<const uint8_t> in, size_t max_out, std::vector<uint8_t>* out) {
  out->clear();
  if (in.empty() || in[0] != kSignature) return VbaDecompression::kDamaged;
  size_t pos = 1;
  while (pos < in.size()) {
    if (in.size() - pos < 2) return VbaDecompression::kDamaged;
    const uint16_t header = Le16(in, pos);
    if ((header & kChunkSignatureMask) != kChunkSignature) return VbaDecompression::kDamaged;
    // The size field is the whole chunk's length less 3: header 0xB004 means 7 bytes, 2 of header
    // and 5 of tokens. A chunk that runs past the input is decoded as far as it goes.
    const size_t chunk_end = std::min(in.size(), pos + (header & kChunkSizeMask) + 3);
    pos += 2;
    if ((header & kChunkCompressed) == 0) {
      // Stored: 4096 bytes as they are.
      if (in.size() - pos < kChunkOutput) return VbaDecompression::kDamaged;
      for (size_t i = 0; i < kChunkOutput; ++i) {
        if (out->size() >= max_out) return VbaDecompression::kCut;
        out->push_back(in[pos + i]);
      }
      pos += kChunkOutput;
      continue;
    }
    if (VbaDecompression r = DecodeTokens(in, pos, chunk_end, max_out, out); r != VbaDecompression::kOk) {
      return r;
    }
    pos = chunk_end;
  }
  return VbaDecompression::kOk;
}

}  // namespace qze
