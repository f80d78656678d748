#include "codecs/nsis_bzip2.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace qzpack {
namespace {

constexpr uint8_t kBlockMarker = 0x31;
constexpr uint8_t kEndMarker = 0x17;
constexpr uint32_t kMaxBlock = 900000;
constexpr int kMaxGroups = 6;
constexpr int kMaxAlphabet = 258;
constexpr int kMaxCodeLength = 20;
constexpr uint32_t kGroupSymbols = 50;
// Selectors beyond the most a full block uses are read and not kept.
constexpr uint32_t kMaxSelectors = 2 + kMaxBlock / kGroupSymbols;
constexpr uint32_t kRunA = 0, kRunB = 1;

// A canonical Huffman code: codes of each length in the order of their
// symbols, the shortest first.
struct Code {
  int minLength = 0, maxLength = 0;
  std::array<int32_t, kMaxCodeLength + 2> limit{};  // the largest code of each length, -1 none
  std::array<int32_t, kMaxCodeLength + 2> base{};   // first code of each length minus its index in `perm`
  std::array<uint16_t, kMaxAlphabet> perm{};
};

bool BuildCode(const uint8_t* lengths, uint32_t n, Code* code) {
  code->minLength = kMaxCodeLength;
  code->maxLength = 1;
  for (uint32_t i = 0; i < n; ++i) {
    code->minLength = std::min<int>(code->minLength, lengths[i]);
    code->maxLength = std::max<int>(code->maxLength, lengths[i]);
  }
  int32_t next = 0;
  int index = 0;
  for (int length = code->minLength; length <= code->maxLength; ++length) {
    code->base[length] = next - index;
    for (uint32_t i = 0; i < n; ++i) {
      if (lengths[i] == length) {
        code->perm[index++] = static_cast<uint16_t>(i);
        ++next;
      }
    }
    // More codes of a length than it has is no code.
    if (next > (1 << length)) return false;
    code->limit[length] = next - 1;
    next <<= 1;
  }
  return true;
}

}  // namespace

struct NsisBzip2Decoder::Tables {
  std::array<uint8_t, 256> symbolOf{};  // the byte of each map index
  std::array<Code, kMaxGroups> codes;
  std::vector<uint8_t> selectors;
  std::array<uint32_t, 256> counts{};  // of each byte in the block
};

NsisBzip2Decoder::NsisBzip2Decoder(const InflateInput& input) : bits_(input), tables_(new Tables) {}

NsisBzip2Decoder::~NsisBzip2Decoder() = default;

uint32_t NsisBzip2Decoder::Bits(int n) {
  const uint32_t v = bits_.Get(n);
  if (bits_.ended()) failed_ = true;
  return v;
}

// The symbol map, the selectors and the tables. *symbols is the number of
// bytes in use, *alphabet the symbols of the tables (two runs, the moves,
// the end of the block).
bool NsisBzip2Decoder::ReadTables(uint32_t* symbols, uint32_t* alphabet) {
  Tables& t = *tables_;
  const uint32_t ranges = Bits(16);
  uint32_t used = 0;
  for (int i = 0; i < 16; ++i) {
    if ((ranges >> (15 - i) & 1) == 0) continue;
    const uint32_t bytes = Bits(16);
    for (int j = 0; j < 16; ++j) {
      if (bytes >> (15 - j) & 1) t.symbolOf[used++] = static_cast<uint8_t>(16 * i + j);
    }
  }
  if (failed_ || used == 0) return false;
  *symbols = used;
  *alphabet = used + 2;
  const uint32_t groups = Bits(3);
  const uint32_t selectors = Bits(15);
  if (failed_ || groups < 2 || groups > kMaxGroups || selectors == 0) return false;
  std::array<uint8_t, kMaxGroups> order;
  std::iota(order.begin(), order.end(), uint8_t{0});
  t.selectors.clear();
  for (uint32_t i = 0; i < selectors; ++i) {
    uint32_t j = 0;
    while (Bits(1) == 1) {
      if (++j >= groups || failed_) return false;
    }
    const uint8_t group = order[j];
    std::copy_backward(order.begin(), order.begin() + j, order.begin() + j + 1);
    order[0] = group;
    if (i < kMaxSelectors) t.selectors.push_back(group);
  }
  for (uint32_t g = 0; g < groups; ++g) {
    std::array<uint8_t, kMaxAlphabet> lengths{};
    int length = static_cast<int>(Bits(5));
    for (uint32_t i = 0; i < *alphabet; ++i) {
      for (;;) {
        if (failed_ || length < 1 || length > kMaxCodeLength) return false;
        if (Bits(1) == 0) break;
        length += Bits(1) == 0 ? 1 : -1;
      }
      lengths[i] = static_cast<uint8_t>(length);
    }
    if (!BuildCode(lengths.data(), *alphabet, &t.codes[g])) return false;
  }
  return !failed_;
}

// The move-to-front indexes and their runs, into the block's bytes.
bool NsisBzip2Decoder::DecodeSymbols(uint32_t symbols, uint32_t alphabet) {
  Tables& t = *tables_;
  std::array<uint8_t, 256> front;
  std::iota(front.begin(), front.end(), uint8_t{0});
  t.counts.fill(0);
  blockSize_ = 0;
  const uint32_t endOfBlock = symbols + 1;
  uint32_t run = 0, runWeight = 1;
  for (uint32_t n = 0;; ++n) {
    if (n / kGroupSymbols >= t.selectors.size()) return false;
    const Code& code = t.codes[t.selectors[n / kGroupSymbols]];
    int length = code.minLength;
    int32_t value = static_cast<int32_t>(Bits(length));
    while (length <= code.maxLength && value > code.limit[length]) {
      value = value << 1 | static_cast<int32_t>(Bits(1));
      ++length;
    }
    if (failed_ || length > code.maxLength) return false;
    const int32_t index = value - code.base[length];
    if (index < 0 || index >= static_cast<int32_t>(alphabet)) return false;
    const uint32_t symbol = code.perm[index];
    if (symbol == kRunA || symbol == kRunB) {
      // A run of the front byte, its length in bijective base 2.
      if (runWeight > kMaxBlock) return false;
      run += (symbol + 1) * runWeight;
      runWeight <<= 1;
      continue;
    }
    if (run > 0) {
      if (run > kMaxBlock - blockSize_) return false;
      const uint8_t byte = t.symbolOf[front[0]];
      t.counts[byte] += run;
      MakeRoom(run);
      std::fill_n(tt_.begin() + blockSize_, run, byte);
      blockSize_ += run;
      run = 0;
      runWeight = 1;
    }
    if (symbol == endOfBlock) return true;
    if (blockSize_ >= kMaxBlock) return false;
    const uint32_t at = symbol - 1;
    const uint8_t moved = front[at];
    std::copy_backward(front.begin(), front.begin() + at, front.begin() + at + 1);
    front[0] = moved;
    const uint8_t byte = t.symbolOf[moved];
    ++t.counts[byte];
    MakeRoom(1);
    tt_[blockSize_++] = byte;
  }
}

// The block grows as its bytes come, so that small files cost little; `n`
// more never take it past the largest block.
void NsisBzip2Decoder::MakeRoom(uint32_t n) {
  const size_t need = size_t{blockSize_} + n;
  if (need > tt_.size()) tt_.resize(std::min<size_t>(kMaxBlock, std::max(need, 2 * tt_.size())));
}

bool NsisBzip2Decoder::NextBlock() {
  const uint32_t marker = Bits(8);
  if (failed_) return false;
  if (marker == kEndMarker) {
    ended_ = true;
    return false;
  }
  if (marker != kBlockMarker) {
    failed_ = true;
    return false;
  }
  const uint32_t origin = Bits(24);
  uint32_t symbols = 0, alphabet = 0;
  if (!ReadTables(&symbols, &alphabet) || !DecodeSymbols(symbols, alphabet) || origin >= blockSize_) {
    failed_ = true;
    return false;
  }
  // The inverse transform: each position links to the next one of the text.
  std::array<uint32_t, 256> first{};
  for (int b = 1; b < 256; ++b) first[b] = first[b - 1] + tables_->counts[b - 1];
  for (uint32_t i = 0; i < blockSize_; ++i) tt_[first[tt_[i] & 0xFF]++] |= i << 8;
  position_ = tt_[origin] >> 8;
  emitted_ = 0;
  last_ = -1;
  run_ = 0;
  repeat_ = 0;
  inBlock_ = true;
  return true;
}

bool NsisBzip2Decoder::NextBwtByte(uint8_t* byte) {
  if (emitted_ == blockSize_) return false;
  position_ = tt_[position_];
  *byte = static_cast<uint8_t>(position_ & 0xFF);
  position_ >>= 8;
  ++emitted_;
  return true;
}

size_t NsisBzip2Decoder::Read(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size && !failed_ && !ended_) {
    if (repeat_ > 0) {
      out[done++] = static_cast<uint8_t>(last_);
      --repeat_;
      continue;
    }
    uint8_t byte;
    if (!inBlock_ || !NextBwtByte(&byte)) {
      inBlock_ = false;
      if (!NextBlock()) break;
      continue;
    }
    // Four equal bytes are followed by the count of more copies.
    if (run_ == 4) {
      repeat_ = byte;
      run_ = 0;
      continue;
    }
    run_ = byte == last_ ? run_ + 1 : 1;
    last_ = byte;
    out[done++] = byte;
  }
  return done;
}

}  // namespace qzpack
