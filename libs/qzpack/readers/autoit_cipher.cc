#include "readers/autoit_cipher.h"

namespace qzpack {
namespace {

constexpr unsigned kTwisterWords = 624;
constexpr unsigned kTwisterShift = 397;
constexpr unsigned kRotatingWords = 17;

constexpr Au3FieldKeys kEa05Keys = {0x16FA, 0x29BC, 0xA25E, 0x29AC, 0xF25E, 0x45AA, 0xC3D2, 0x22AF};
constexpr Au3FieldKeys kEa06Keys = {0x18EE, 0xADBC, 0xB33F, 0xF820, 0xF479, 0x87BC, 0xA685, 0x2477};

uint32_t RotateLeft(uint32_t x, int n) { return x << n | x >> (32 - n); }

}  // namespace

const Au3FieldKeys& FieldKeysOf(Au3Form form) { return form == Au3Form::kEa05 ? kEa05Keys : kEa06Keys; }

Au3KeyStream::Au3KeyStream(Au3Form form, uint32_t seed) : form_(form), state_{} {
  if (form == Au3Form::kEa05) {
    state_[0] = seed;
    for (unsigned i = 1; i < kTwisterWords; ++i)
      state_[i] = 0x6C078965u * (state_[i - 1] ^ state_[i - 1] >> 30) + i;
    index_ = kTwisterWords;
    return;
  }
  for (unsigned i = 0; i < kRotatingWords; ++i) state_[i] = seed = 1 - seed * 0x53A9B4FBu;
  // The generator is run nine steps before its first byte.
  for (int i = 0; i < 9; ++i) Rotate();
}

uint8_t Au3KeyStream::Next() { return form_ == Au3Form::kEa05 ? NextTwister() : NextRotating(); }

uint8_t Au3KeyStream::NextTwister() {
  if (index_ == kTwisterWords) {
    for (unsigned k = 0; k < kTwisterWords; ++k) {
      const uint32_t y = (state_[k] & 0x80000000u) | (state_[(k + 1) % kTwisterWords] & 0x7FFFFFFFu);
      state_[k] = state_[(k + kTwisterShift) % kTwisterWords] ^ y >> 1 ^ ((y & 1) != 0 ? 0x9908B0DFu : 0);
    }
    index_ = 0;
  }
  uint32_t y = state_[index_++];
  y ^= y >> 11;
  y ^= y << 7 & 0x9D2C5680u;
  y ^= y << 15 & 0xEFC60000u;
  y ^= y >> 18;
  return static_cast<uint8_t>(y >> 1);
}

uint32_t Au3KeyStream::Rotate() {
  const uint32_t value = RotateLeft(state_[first_], 9) + RotateLeft(state_[second_], 13);
  state_[first_] = value;
  first_ = first_ == 0 ? kRotatingWords - 1 : first_ - 1;
  second_ = second_ == 0 ? kRotatingWords - 1 : second_ - 1;
  return value;
}

// Each byte takes two steps: the top byte of the second.
uint8_t Au3KeyStream::NextRotating() {
  Rotate();
  return static_cast<uint8_t>(Rotate() >> 24);
}

}  // namespace qzpack
