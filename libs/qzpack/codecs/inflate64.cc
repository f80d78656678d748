/*
 * Expands a Deflate64 stream block by block until one is marked as the last. Run reads each
 * block's header and hands over to Stored, Fixed or Dynamic; the latter two build a pair of
 * Huffman codes and leave the decoding to Codes. Decoded bytes go through Put into a circular
 * window, which serves both as the history for matches and as the output buffer: Flush passes it
 * on whenever it fills and once more at the end.
 */
#include "codecs/inflate64.h"

#include <memory>

#include "codecs/lsb_bit_reader.h"

namespace qzpack {
namespace {

constexpr uint32_t kWindow = 1u << 16;
constexpr int kMaxBits = 15;
constexpr int kLengthCodes = 29;
constexpr int kDistanceCodes = 32;

constexpr uint16_t kLengthBase[kLengthCodes] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr uint32_t kDistanceBase[kDistanceCodes] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistanceExtra[kDistanceCodes] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical code: how many codes of each length, the symbols by code.
struct Code {
  uint16_t count[kMaxBits + 1];
  uint16_t symbol[320];
};

// False when the lengths over-subscribe the code.
bool Build(Code* code, const uint8_t* lengths, int n) {
  for (uint16_t& c : code->count) c = 0;
  for (int i = 0; i < n; ++i) ++code->count[lengths[i]];
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    // `left` is the number of codes of this length still free. Three symbols of length 1 give 2 -
    // 3 = -1, so they are refused; codes left over are accepted, and Decode returns -1 when it
    // meets one.
    left = (left << 1) - code->count[len];
    if (left < 0) return false;
  }
  uint16_t offsets[kMaxBits + 2] = {};
  for (int len = 1; len <= kMaxBits; ++len)
    offsets[len + 1] = static_cast<uint16_t>(offsets[len] + code->count[len]);
  for (int i = 0; i < n; ++i) {
    // A counting sort by length that keeps symbol order among equals, which is the order Decode
    // indexes.
    if (lengths[i] != 0) code->symbol[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
  }
  return true;
}

class Inflater {
 public:
  Inflater(const InflateInput& input, const InflateOutput& output)
      : input_(input), bits_(input), output_(output), window_(new uint8_t[kWindow]) {}

  InflateResult Run() {
    for (bool last = false; !last;) {
      last = Bits(1) == 1;
      const int type = Bits(2);
      InflateResult r = InflateResult::kDamaged;
      if (type == 0)
        r = Stored();
      else if (type == 1)
        r = Fixed();
      else if (type == 2)
        r = Dynamic();
      if (bits_.ended()) return InflateResult::kDamaged;
      if (r != InflateResult::kOk) return r;
    }
    return Flush() ? InflateResult::kOk : InflateResult::kStopped;
  }

 private:
  int Bits(int n) { return bits_.Get(n); }
  // Walks the lengths one bit at a time, `first` being the first code of the length and `index`
  // its place in `symbol`. With lengths 1, 2, 2 for symbols 0, 1, 2, the bits 1, 0 pass length 1,
  // then reach value 2, first 2, index 1: symbol 1.
  int Decode(const Code& code) {
    int value = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      value |= Bits(1);
      if (bits_.ended()) return -1;
      const int count = code.count[len];
      if (value - count < first) return code.symbol[index + (value - first)];
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    return -1;
  }
  bool Put(uint8_t byte) {
    window_[at_++ & (kWindow - 1)] = byte;
    ++total_;
    if ((at_ & (kWindow - 1)) == 0) return Flush();
    return true;
  }
  bool Flush() {
    // At a multiple of the window size, either a full window is waiting or nothing is; flushed_
    // tells the two apart, so the last Flush doesn't give the same window twice.
    const uint32_t n = at_ & (kWindow - 1) ? at_ & (kWindow - 1) : (at_ != flushed_ ? kWindow : 0);
    flushed_ = at_;
    return n == 0 || output_(window_.get(), n);
  }
  InflateResult Stored() {
    // The reader holds less than a byte here, and the two 16-bit fields then use up whole bytes,
    // so it is empty when the loop below turns to input_ directly.
    bits_.Align();
    const int length = Bits(16);
    const int complement = Bits(16);
    if (bits_.ended() || length != (~complement & 0xFFFF)) return InflateResult::kDamaged;
    for (int i = 0; i < length; ++i) {
      const int byte = input_();
      if (byte < 0) return InflateResult::kDamaged;
      if (!Put(static_cast<uint8_t>(byte))) return InflateResult::kStopped;
    }
    return InflateResult::kOk;
  }
  InflateResult Codes(const Code& lengths, const Code& distances) {
    for (;;) {
      const int symbol = Decode(lengths);
      if (symbol < 0) return InflateResult::kDamaged;
      if (symbol < 256) {
        if (!Put(static_cast<uint8_t>(symbol))) return InflateResult::kStopped;
        continue;
      }
      if (symbol == 256) return InflateResult::kOk;
      const int l = symbol - 257;
      // The fixed code also has symbols 286 and 287, which have no entry in the length tables.
      if (l >= kLengthCodes) return InflateResult::kDamaged;
      const uint32_t length = kLengthBase[l] + static_cast<uint32_t>(Bits(kLengthExtra[l]));
      const int d = Decode(distances);
      if (d < 0 || d >= kDistanceCodes) return InflateResult::kDamaged;
      const uint32_t distance = kDistanceBase[d] + static_cast<uint32_t>(Bits(kDistanceExtra[d]));
      // The largest distance, 49153 + 16383 = 65536, is exactly the window: it reads the slot that
      // Put is about to overwrite.
      if (bits_.ended() || distance > total_ || distance > kWindow) return InflateResult::kDamaged;
      // Copying byte by byte lets a match overlap its own output: distance 1 repeats the last
      // byte.
      for (uint32_t i = 0; i < length; ++i) {
        if (!Put(window_[(at_ - distance) & (kWindow - 1)])) return InflateResult::kStopped;
      }
    }
  }
  InflateResult Fixed() {
    uint8_t lengths[288 + kDistanceCodes];
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 0; i < kDistanceCodes; ++i) lengths[288 + i] = 5;
    Code literal, distance;
    // These fixed lengths fill both codes exactly, so Build can't fail.
    Build(&literal, lengths, 288);
    Build(&distance, lengths + 288, kDistanceCodes);
    return Codes(literal, distance);
  }
  InflateResult Dynamic() {
    const int nlen = Bits(5) + 257, ndist = Bits(5) + 1, ncode = Bits(4) + 4;
    if (bits_.ended() || nlen > 288 || ndist > kDistanceCodes) return InflateResult::kDamaged;
    uint8_t lengths[288 + kDistanceCodes] = {};
    // `lengths` first holds the lengths of the 19 code-length symbols; once `code` is built, the
    // loop below overwrites them, as nlen is at least 257.
    for (int i = 0; i < ncode; ++i) lengths[kLengthOrder[i]] = static_cast<uint8_t>(Bits(3));
    Code code;
    if (!Build(&code, lengths, 19)) return InflateResult::kDamaged;
    // Both codes' lengths form one sequence, so a repeat may run from the literal lengths into the
    // distance lengths.
    for (int i = 0; i < nlen + ndist;) {
      int symbol = Decode(code);
      if (symbol < 0) return InflateResult::kDamaged;
      if (symbol < 16) {
        lengths[i++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t value = 0;
      int repeat = 0;
      if (symbol == 16) {
        if (i == 0) return InflateResult::kDamaged;
        value = lengths[i - 1];
        repeat = 3 + Bits(2);
      } else if (symbol == 17) {
        repeat = 3 + Bits(3);
      } else {
        repeat = 11 + Bits(7);
      }
      // Checked before writing, as a repeat of up to 138 could otherwise run past the array.
      if (i + repeat > nlen + ndist) return InflateResult::kDamaged;
      while (repeat-- > 0) lengths[i++] = value;
    }
    // Symbol 256 is the only way Codes ends a block successfully, so it must have a code.
    if (lengths[256] == 0) return InflateResult::kDamaged;
    Code literal, distance;
    if (!Build(&literal, lengths, nlen) || !Build(&distance, lengths + nlen, ndist)) return InflateResult::kDamaged;
    return Codes(literal, distance);
  }

  const InflateInput& input_;  // stored blocks read their bytes directly
  LsbBitReader bits_;
  const InflateOutput& output_;
  std::unique_ptr<uint8_t[]> window_;
  uint32_t at_ = 0;       // bytes put, modulo 2^32
  uint32_t flushed_ = 0;  // at_ when last flushed
  // Unlike at_ it doesn't wrap at 4 GiB, so the check of distances against it stays right.
  uint64_t total_ = 0;
};

}  // namespace

InflateResult Inflate64(const InflateInput& input, const InflateOutput& output) {
  return Inflater(input, output).Run();
}

}  // namespace qzpack
