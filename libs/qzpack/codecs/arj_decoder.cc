#include "codecs/arj_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace qzpack {
namespace {

constexpr uint32_t kWindow = 26624;
constexpr int kThreshold = 3;
constexpr int kMaxMatch = 256;
constexpr int kNc = 255 + kMaxMatch + 2 - kThreshold;  // literals and lengths
constexpr int kNp = 17;                                // position codes
constexpr int kNt = 19;                                // code-length codes
constexpr int kNpt = kNt;
constexpr int kCBits = 9;
constexpr int kPBits = 5;
constexpr int kTBits = 5;

class Bits {
 public:
  explicit Bits(const ArjInput& input) : input_(input) { Fill(16); }
  uint16_t peek() const { return buffer_; }
  // Shifts n bits out of the 16-bit buffer and n new ones in. The current
  // byte keeps its consumed high bits; they land on the same places again.
  void Fill(int n) {
    uint32_t buffer = static_cast<uint32_t>(buffer_) << n;
    while (n > count_) {
      n -= count_;
      buffer |= static_cast<uint32_t>(sub_) << n;
      const int byte = input_();
      if (byte < 0) ++overrun_;
      sub_ = byte < 0 ? 0 : static_cast<uint8_t>(byte);
      count_ = 8;
    }
    count_ -= n;
    buffer |= static_cast<uint32_t>(sub_) >> count_;
    buffer_ = static_cast<uint16_t>(buffer);
  }
  uint16_t Get(int n) {
    if (n == 0) return 0;
    const uint16_t v = static_cast<uint16_t>(buffer_ >> (16 - n));
    Fill(n);
    return v;
  }
  // More than two bytes past the data were needed: the data is cut.
  bool overrun() const { return overrun_ > 2; }

 private:
  const ArjInput& input_;
  uint16_t buffer_ = 0;
  uint8_t sub_ = 0;
  int count_ = 0;
  int overrun_ = 0;
};

// Output through the window, flushed to the sink when it is full.
class Window {
 public:
  explicit Window(const ArjOutput& output) : output_(output), text_(new uint8_t[kWindow]()) {}
  bool Put(uint8_t byte) {
    text_[at_++] = byte;
    if (at_ == kWindow) return Flush();
    return true;
  }
  bool Copy(uint32_t distance, uint32_t length) {
    uint32_t from = (at_ + kWindow - distance - 1) % kWindow;
    while (length-- > 0) {
      if (!Put(text_[from])) return false;
      from = (from + 1) % kWindow;
    }
    return true;
  }
  bool Flush() {
    const uint32_t n = at_;
    at_ = 0;
    return n == 0 || output_(text_.get(), n);
  }

 private:
  const ArjOutput& output_;
  std::unique_ptr<uint8_t[]> text_;
  uint32_t at_ = 0;
};

// Canonical codes of the lengths into a lookup table of `tableBits` and a
// tree for the longer codes. False when the lengths do not form a code.
struct Tables {
  std::array<uint16_t, 2 * kNc - 1> left{}, right{};
};

bool MakeTable(int symbols, const uint8_t* lengths, int tableBits, uint16_t* table, Tables* tree) {
  uint32_t count[17] = {}, start[18] = {}, weight[17] = {};
  for (int i = 0; i < symbols; ++i) {
    if (lengths[i] > 16) return false;
    ++count[lengths[i]];
  }
  for (int i = 1; i <= 16; ++i) start[i + 1] = start[i] + (count[i] << (16 - i));
  if ((start[17] & 0xFFFF) != 0) return false;
  const int jut = 16 - tableBits;
  for (int i = 1; i <= tableBits; ++i) {
    start[i] >>= jut;
    weight[i] = 1u << (tableBits - i);
  }
  for (int i = tableBits + 1; i <= 16; ++i) weight[i] = 1u << (16 - i);
  const uint32_t size = 1u << tableBits;
  for (uint32_t i = (start[tableBits + 1] >> jut) & 0xFFFF; i != 0 && i < size; ++i) table[i] = 0;
  uint32_t avail = static_cast<uint32_t>(symbols);
  const uint32_t mask = 1u << (15 - tableBits);
  for (int ch = 0; ch < symbols; ++ch) {
    const int len = lengths[ch];
    if (len == 0) continue;
    uint32_t k = start[len];
    const uint32_t next = k + weight[len];
    if (len <= tableBits) {
      if (next > size) return false;
      for (uint32_t i = k; i < next; ++i) table[i] = static_cast<uint16_t>(ch);
    } else {
      if ((k >> jut) >= size) return false;
      uint16_t* p = &table[k >> jut];
      for (int i = len - tableBits; i != 0; --i) {
        if (*p == 0) {
          if (avail >= tree->left.size()) return false;
          tree->left[avail] = tree->right[avail] = 0;
          *p = static_cast<uint16_t>(avail++);
        }
        if (*p >= tree->left.size()) return false;
        p = (k & mask) ? &tree->right[*p] : &tree->left[*p];
        k <<= 1;
      }
      *p = static_cast<uint16_t>(ch);
    }
    start[len] = next;
  }
  return true;
}

class HuffmanDecoder {
 public:
  explicit HuffmanDecoder(Bits* bits) : bits_(bits) {}

  // The next literal or length code; -1 when the data is damaged.
  int NextChar() {
    if (blockLeft_ == 0) {
      blockLeft_ = bits_->Get(16);
      if (!ReadPtLengths(kNt, kTBits, 3) || !ReadCharLengths() || !ReadPtLengths(kNp, kPBits, -1)) return -1;
    }
    --blockLeft_;
    int j = charTable_[bits_->peek() >> 4];
    if (j >= kNc) j = Walk(j, 1u << 3, kNc);
    if (j < 0) return -1;
    bits_->Fill(charLength_[j]);
    return j;
  }
  int NextPosition() {
    int j = ptTable_[bits_->peek() >> 8];
    if (j >= kNp) j = Walk(j, 1u << 7, kNp);
    if (j < 0) return -1;
    bits_->Fill(ptLength_[j]);
    if (j != 0) j = (1 << (j - 1)) + bits_->Get(j - 1);
    return j;
  }

 private:
  int Walk(int j, uint32_t mask, int limit) {
    for (int steps = 0; j >= limit; ++steps) {
      if (steps > 16 || static_cast<size_t>(j) >= tree_.left.size()) return -1;
      j = (bits_->peek() & mask) ? tree_.right[j] : tree_.left[j];
      mask >>= 1;
    }
    return j;
  }
  bool ReadPtLengths(int nn, int nbit, int special) {
    const int n = bits_->Get(nbit);
    if (n == 0) {
      const int c = bits_->Get(nbit);
      std::fill(ptLength_.begin(), ptLength_.end(), 0);
      std::fill(ptTable_.begin(), ptTable_.end(), static_cast<uint16_t>(c));
      return c < nn;
    }
    if (n > nn) return false;
    int i = 0;
    while (i < n) {
      int c = bits_->peek() >> 13;
      if (c == 7) {
        for (uint32_t mask = 1u << 12; (mask & bits_->peek()) != 0 && c < 16; mask >>= 1) ++c;
      }
      bits_->Fill(c < 7 ? 3 : c - 3);
      ptLength_[i++] = static_cast<uint8_t>(c);
      if (i == special) {
        for (int zeros = bits_->Get(2); zeros > 0 && i < nn; --zeros) ptLength_[i++] = 0;
      }
    }
    while (i < nn) ptLength_[i++] = 0;
    return MakeTable(nn, ptLength_.data(), 8, ptTable_.data(), &tree_);
  }
  bool ReadCharLengths() {
    const int n = bits_->Get(kCBits);
    if (n == 0) {
      const int c = bits_->Get(kCBits);
      std::fill(charLength_.begin(), charLength_.end(), 0);
      std::fill(charTable_.begin(), charTable_.end(), static_cast<uint16_t>(c));
      return c < kNc;
    }
    if (n > kNc) return false;
    int i = 0;
    while (i < n) {
      int c = ptTable_[bits_->peek() >> 8];
      if (c >= kNt) c = Walk(c, 1u << 7, kNt);
      if (c < 0) return false;
      bits_->Fill(ptLength_[c]);
      if (c <= 2) {
        int zeros = c == 0 ? 1 : c == 1 ? bits_->Get(4) + 3 : bits_->Get(kCBits) + 20;
        while (zeros-- > 0 && i < kNc) charLength_[i++] = 0;
      } else {
        charLength_[i++] = static_cast<uint8_t>(c - 2);
      }
    }
    while (i < kNc) charLength_[i++] = 0;
    return MakeTable(kNc, charLength_.data(), 12, charTable_.data(), &tree_);
  }

  Bits* bits_;
  uint32_t blockLeft_ = 0;
  std::array<uint8_t, kNc> charLength_{};
  std::array<uint16_t, 4096> charTable_{};
  std::array<uint8_t, kNpt> ptLength_{};
  std::array<uint16_t, 256> ptTable_{};
  Tables tree_;
};

ArjResult DecodeHuffman(uint64_t size, Bits* bits, Window* window) {
  HuffmanDecoder decoder(bits);
  for (uint64_t done = 0; done < size;) {
    const int c = decoder.NextChar();
    if (c < 0 || bits->overrun()) return ArjResult::kDamaged;
    if (c <= 255) {
      if (!window->Put(static_cast<uint8_t>(c))) return ArjResult::kStopped;
      ++done;
      continue;
    }
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(c - (256 - kThreshold), size - done));
    const int position = decoder.NextPosition();
    if (position < 0 || static_cast<uint32_t>(position) >= kWindow) return ArjResult::kDamaged;
    if (!window->Copy(static_cast<uint32_t>(position), length)) return ArjResult::kStopped;
    done += length;
  }
  return window->Flush() ? ArjResult::kOk : ArjResult::kStopped;
}

// Method 4's numbers: a unary prefix of up to `stop - start` one bits picks
// the width of the value that follows.
int UnaryValue(Bits* bits, int start, int stop) {
  int plus = 0, power = 1 << start, width = start;
  for (; width < stop; ++width) {
    if (bits->Get(1) == 0) break;
    plus += power;
    power <<= 1;
  }
  return plus + bits->Get(width);
}

ArjResult DecodeFastest(uint64_t size, Bits* bits, Window* window) {
  for (uint64_t done = 0; done < size;) {
    const int c = UnaryValue(bits, 0, 7);
    if (bits->overrun()) return ArjResult::kDamaged;
    if (c == 0) {
      if (!window->Put(static_cast<uint8_t>(bits->Get(8)))) return ArjResult::kStopped;
      ++done;
      continue;
    }
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(c - 1 + kThreshold, size - done));
    const int position = UnaryValue(bits, 9, 13);
    if (position >= static_cast<int>(kWindow)) return ArjResult::kDamaged;
    if (!window->Copy(static_cast<uint32_t>(position), length)) return ArjResult::kStopped;
    done += length;
  }
  return window->Flush() ? ArjResult::kOk : ArjResult::kStopped;
}

}  // namespace

ArjResult ArjDecode(int method, uint64_t originalSize, const ArjInput& input, const ArjOutput& output) {
  Bits bits(input);
  Window window(output);
  if (method >= 1 && method <= 3) return DecodeHuffman(originalSize, &bits, &window);
  if (method == 4) return DecodeFastest(originalSize, &bits, &window);
  return ArjResult::kDamaged;
}

}  // namespace qzpack
