// The LZSS-like compression of a compiled AutoIt script's entries: a tag
// ("EA05" or "EA06"), the 32-bit big-endian size of the output, then codes
// read most significant bit first. A flag bit (0 in the old form, 1 in the
// new one, means a literal) chooses a literal of 8 bits or a match of a
// 15-bit distance back and a length of at least 3, coded in widening steps
// of 2, 3, 5, 8 and 8 bits, each step's all-ones value going on to the
// next, and then more 8-bit steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/inflate64.h"
#include "codecs/msb_bit_reader.h"
#include "readers/autoit_cipher.h"

namespace qzpack {

class Au3Expander {
 public:
  Au3Expander(Au3Form form, const InflateInput& input);

  // Reads the tag and the size; false when they are none.
  bool Start();
  uint32_t size() const { return size_; }
  // Fills `out` with up to `size` bytes: short only at the end of the output
  // or on a failure (then failed() is true).
  size_t Read(uint8_t* out, size_t size);
  bool failed() const { return failed_; }

 private:
  int Bits(int n);
  uint32_t MatchLength();

  Au3Form form_;
  MsbBitReader bits_;
  uint32_t size_ = 0;
  uint32_t produced_ = 0;
  std::unique_ptr<uint8_t[]> window_;
  uint32_t matchLeft_ = 0, matchDistance_ = 0;
  bool failed_ = false;
};

}  // namespace qzpack
