// Bits taken least significant first from a byte stream, as deflate and
// zip's implode store them.
#pragma once

#include <cstdint>

#include "codecs/inflate64.h"

namespace qzpack {

class LsbBitReader {
 public:
  explicit LsbBitReader(const InflateInput& input) : input_(input) {}
  // The next n bits (n at most 24); 0 once the input has ended.
  int Get(int n) {
    while (count_ < n) {
      const int byte = input_();
      if (byte < 0) {
        ended_ = true;
        return 0;
      }
      buffer_ |= static_cast<uint32_t>(byte) << count_;
      count_ += 8;
    }
    const int v = static_cast<int>(buffer_ & ((1u << n) - 1));
    buffer_ >>= n;
    count_ -= n;
    return v;
  }
  // Drops the bits left of the current byte.
  void Align() {
    buffer_ = 0;
    count_ = 0;
  }
  bool ended() const { return ended_; }

 private:
  const InflateInput& input_;
  uint32_t buffer_ = 0;
  int count_ = 0;
  bool ended_ = false;
};

}  // namespace qzpack
