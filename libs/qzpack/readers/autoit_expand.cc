#include "readers/autoit_expand.h"

#include <cstring>

namespace qzpack {
namespace {

constexpr uint32_t kWindow = 1u << 16;  // a power of two above the 15-bit distances
constexpr int kDistanceBits = 15;
constexpr int kLiteralBits = 8;
constexpr uint32_t kMinMatch = 3;
constexpr int kLengthStepBits[] = {2, 3, 5, 8, 8};
constexpr int kLongStepBits = 8;

}  // namespace

Au3Expander::Au3Expander(Au3Form form, const InflateInput& input)
    : form_(form), bits_(input), window_(new uint8_t[kWindow]) {}

int Au3Expander::Bits(int n) {
  const uint32_t v = bits_.Get(n);
  if (bits_.ended()) failed_ = true;
  return static_cast<int>(v);
}

bool Au3Expander::Start() {
  uint8_t head[8];
  for (uint8_t& b : head) b = static_cast<uint8_t>(Bits(8));
  if (failed_) return false;
  const char* tag = form_ == Au3Form::kEa05 ? "EA05" : "EA06";
  if (std::memcmp(head, tag, 4) != 0) return false;
  size_ = static_cast<uint32_t>(head[4]) << 24 | head[5] << 16 | head[6] << 8 | head[7];
  return true;
}

// Each step's all-ones value adds its maximum and goes on to the next step.
uint32_t Au3Expander::MatchLength() {
  uint32_t length = kMinMatch;
  for (int bits : kLengthStepBits) {
    const uint32_t all = (1u << bits) - 1;
    const uint32_t v = static_cast<uint32_t>(Bits(bits));
    if (v != all || failed_) return length + v;
    length += all;
  }
  for (;;) {
    const uint32_t all = (1u << kLongStepBits) - 1;
    const uint32_t v = static_cast<uint32_t>(Bits(kLongStepBits));
    // A length past the output's size is damage, and ends the loop of a
    // stream of all-ones bytes.
    if (v != all || failed_ || length > size_) return length + v;
    length += all;
  }
}

size_t Au3Expander::Read(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size && produced_ < size_ && !failed_) {
    if (matchLeft_ > 0) {
      const uint8_t byte = window_[(produced_ - matchDistance_) & (kWindow - 1)];
      window_[produced_++ & (kWindow - 1)] = byte;
      out[done++] = byte;
      --matchLeft_;
      continue;
    }
    const int literalFlag = form_ == Au3Form::kEa05 ? 0 : 1;
    if (Bits(1) == literalFlag) {
      const auto byte = static_cast<uint8_t>(Bits(kLiteralBits));
      if (failed_) break;
      window_[produced_++ & (kWindow - 1)] = byte;
      out[done++] = byte;
      continue;
    }
    matchDistance_ = static_cast<uint32_t>(Bits(kDistanceBits));
    matchLeft_ = MatchLength();
    if (failed_ || matchDistance_ == 0 || matchDistance_ > produced_) {
      failed_ = true;
      break;
    }
    // The last match may reach past the stated size: the output ends there.
    if (matchLeft_ > size_ - produced_) matchLeft_ = size_ - produced_;
  }
  return done;
}

}  // namespace qzpack
