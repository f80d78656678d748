// The key streams that hide the entries of a compiled AutoIt script: every
// field is XORed with a byte stream seeded by a constant of the field (and,
// for lengths, by the length itself). The old form (EA05) draws its bytes
// from the Mersenne Twister MT19937, the new form (EA06) from a
// rotate-and-add generator over 17 words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzpack {

enum class Au3Form { kEa05, kEa06 };

// The seeds of each entry field's key stream (a text's bytes are seeded
// with its length plus the text seed; lengths and sizes are XORed with
// their seed itself).
struct Au3FieldKeys {
  uint32_t tag;
  uint32_t kindLength, kindText;
  uint32_t nameLength, nameText;
  uint32_t size, checksum, content;
};
const Au3FieldKeys& FieldKeysOf(Au3Form form);

class Au3KeyStream {
 public:
  Au3KeyStream(Au3Form form, uint32_t seed);
  uint8_t Next();
  // XORs `size` bytes with the stream, in place.
  void Apply(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) data[i] ^= Next();
  }

 private:
  uint8_t NextTwister();
  uint8_t NextRotating();
  uint32_t Rotate();

  Au3Form form_;
  // MT19937: 624 words; the rotating generator uses the first 17.
  uint32_t state_[624];
  unsigned index_ = 0;
  unsigned first_ = 0, second_ = 10;
};

}  // namespace qzpack
