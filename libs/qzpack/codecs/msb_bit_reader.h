// Bits taken most significant first from a byte stream, as bzip2 and the
// AutoIt compressor store them.
#pragma once

#include <cstdint>

#include "codecs/inflate64.h"

namespace qzpack {

class MsbBitReader {
 public:
  explicit MsbBitReader(const InflateInput& input) : input_(input) {}
  // The next n bits (n at most 32); 0 once the input has ended.
  uint32_t Get(int n) {
    while (count_ < n) {
      const int byte = input_();
      if (byte < 0) {
        ended_ = true;
        return 0;
      }
      buffer_ = buffer_ << 8 | static_cast<uint32_t>(byte);
      count_ += 8;
    }
    count_ -= n;
    return static_cast<uint32_t>(buffer_ >> count_ & ((uint64_t{1} << n) - 1));
  }
  bool ended() const { return ended_; }

 private:
  const InflateInput& input_;
  uint64_t buffer_ = 0;
  int count_ = 0;
  bool ended_ = false;
};

}  // namespace qzpack
