#include "codecs/explode.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "codecs/lsb_bit_reader.h"

namespace qzpack {
namespace {

constexpr uint16_t kFlagBigWindow = 0x0002;
constexpr uint16_t kFlagLiteralTree = 0x0004;
constexpr uint32_t kWindow = 8192;
constexpr int kMaxCode = 16;

// A Shannon-Fano tree: value by (1 << length | code), -1 where none.
class Tree {
 public:
  // Reads the tree's bit lengths (runs of one byte each after a count byte)
  // and builds its codes; false when they are no tree of `values` codes.
  bool Read(LsbBitReader* bits, int values) {
    std::vector<int> lengths;
    const int bytes = bits->Get(8) + 1;
    for (int i = 0; i < bytes && !bits->ended(); ++i) {
      const int b = bits->Get(8);
      const int length = (b & 15) + 1, count = (b >> 4) + 1;
      for (int k = 0; k < count; ++k) lengths.push_back(length);
    }
    if (bits->ended() || static_cast<int>(lengths.size()) != values) return false;
    // Codes are given from the longest to the shortest, each length's
    // increment 1 << (16 - length), on the values sorted by length.
    std::vector<int> order(values);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lengths[a] < lengths[b]; });
    table_.assign(size_t{1} << (kMaxCode + 1), -1);
    uint32_t code = 0, increment = 0;
    int last = 0;
    for (int i = values - 1; i >= 0; --i) {
      const int v = order[i];
      code += increment;
      if (lengths[v] != last) {
        last = lengths[v];
        increment = 1u << (16 - last);
      }
      const uint32_t top = (code & 0xFFFF) >> (16 - lengths[v]);
      int& slot = table_[(size_t{1} << lengths[v]) | top];
      if (slot >= 0) return false;
      slot = v;
    }
    return true;
  }
  // The next value: the code's first bit comes first.
  int Decode(LsbBitReader* bits) const {
    uint32_t code = 0;
    for (int length = 1; length <= kMaxCode; ++length) {
      code = code << 1 | static_cast<uint32_t>(bits->Get(1));
      if (bits->ended()) return -1;
      const int v = table_[(size_t{1} << length) | code];
      if (v >= 0) return v;
    }
    return -1;
  }

 private:
  std::vector<int> table_;
};

}  // namespace

InflateResult Explode(uint16_t flags, uint64_t size, const InflateInput& input, const InflateOutput& output) {
  LsbBitReader bits(input);
  const bool literalTree = (flags & kFlagLiteralTree) != 0;
  const int distanceLowBits = (flags & kFlagBigWindow) ? 7 : 6;
  const uint32_t minimum = literalTree ? 3 : 2;
  Tree literals, lengths, distances;
  if ((literalTree && !literals.Read(&bits, 256)) || !lengths.Read(&bits, 64) || !distances.Read(&bits, 64)) {
    return InflateResult::kDamaged;
  }
  std::unique_ptr<uint8_t[]> window(new uint8_t[kWindow]());
  uint32_t at = 0;
  uint64_t done = 0;
  auto put = [&](uint8_t byte) {
    window[at++ % kWindow] = byte;
    ++done;
    return at % kWindow != 0 || output(window.get(), kWindow);
  };
  while (done < size) {
    if (bits.Get(1) == 1) {
      const int c = literalTree ? literals.Decode(&bits) : bits.Get(8);
      if (c < 0 || bits.ended()) return InflateResult::kDamaged;
      if (!put(static_cast<uint8_t>(c))) return InflateResult::kStopped;
      continue;
    }
    const int low = bits.Get(distanceLowBits);
    const int high = distances.Decode(&bits);
    int length = lengths.Decode(&bits);
    if (high < 0 || length < 0) return InflateResult::kDamaged;
    if (length == 63) length += bits.Get(8);
    if (bits.ended()) return InflateResult::kDamaged;
    const uint32_t distance = static_cast<uint32_t>(high << distanceLowBits | low) + 1;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(length) + minimum, size - done);
    for (uint64_t i = 0; i < count; ++i) {
      // Before the start of the data the window holds zeros.
      const uint8_t byte = distance > done ? 0 : window[(at - distance) % kWindow];
      if (!put(byte)) return InflateResult::kStopped;
    }
  }
  return at % kWindow == 0 || output(window.get(), at % kWindow) ? InflateResult::kOk : InflateResult::kStopped;
}

}  // namespace qzpack
