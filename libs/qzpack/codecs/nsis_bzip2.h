// The install system's variant of bzip2, decoded as the published bzip2
// format describes a block, without the framing it leaves out: no stream
// header, each block opened by the one byte 0x31 (not the 48-bit block
// magic) and followed directly by its 24-bit origin pointer (no block CRC,
// no randomised bit), the stream ended by the byte 0x17 (no stream CRC).
// A block is its symbol map, 2 to 6 Huffman tables chosen per 50 symbols
// by move-to-front coded selectors, run-length coded move-to-front
// indexes, the inverse Burrows-Wheeler transform and the final run-length
// coding of four equal bytes and a count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/inflate64.h"
#include "codecs/msb_bit_reader.h"

namespace qzpack {

class NsisBzip2Decoder {
 public:
  explicit NsisBzip2Decoder(const InflateInput& input);
  ~NsisBzip2Decoder();

  // Fills `out` with up to `size` bytes: short only at the end of the
  // stream (then ended() is true), at the end of the input or on damage
  // (then failed() is true).
  size_t Read(uint8_t* out, size_t size);
  bool failed() const { return failed_; }
  bool ended() const { return ended_; }

 private:
  struct Tables;
  uint32_t Bits(int n);
  bool NextBlock();
  bool ReadTables(uint32_t* symbols, uint32_t* alphabet);
  bool DecodeSymbols(uint32_t symbols, uint32_t alphabet);
  bool NextBwtByte(uint8_t* byte);
  void MakeRoom(uint32_t n);

  MsbBitReader bits_;
  std::unique_ptr<Tables> tables_;
  std::vector<uint32_t> tt_;  // the block: bytes, then the transform's links
  uint32_t blockSize_ = 0, emitted_ = 0, position_ = 0;
  // The final run-length coding: the last byte, how often it came in a
  // row, and the copies of it still to give.
  int last_ = -1;
  int run_ = 0;
  uint32_t repeat_ = 0;
  bool inBlock_ = false, failed_ = false, ended_ = false;
};

}  // namespace qzpack
