#include "compiler/byte_rarity.h"

#include <array>
#include <cmath>

namespace qze::compiler {
namespace {

// -log2 of each byte value's frequency, in eighths of a bit, over 510 MB of
// /usr/bin and /usr/lib (tools/byte_rarity.py): the zero byte is found
// every 4 bytes, 0xff every 45, a byte such as 0xae once in 1,900.
constexpr std::array<uint8_t, 256> kRarity = {
    16, 47, 55, 57, 57, 59, 65, 67, 55, 69, 58, 72, 68, 73, 63, 53, 60, 72, 74, 76, 73, 74, 78, 77, 66, 77,
    79, 78, 75, 79, 78, 67, 35, 77, 64, 77, 52, 75, 81, 72, 65, 68, 77, 78, 68, 70, 63, 67, 63, 62, 71, 75,
    71, 73, 76, 78, 69, 69, 68, 74, 73, 72, 77, 82, 67, 56, 69, 67, 58, 59, 73, 73, 43, 57, 79, 75, 56, 67,
    67, 71, 66, 81, 68, 63, 63, 72, 74, 78, 75, 78, 75, 74, 73, 73, 81, 56, 73, 50, 67, 57, 57, 44, 59, 63,
    62, 52, 72, 73, 54, 61, 52, 52, 58, 78, 50, 51, 47, 57, 66, 72, 70, 68, 78, 78, 72, 76, 82, 81, 66, 77,
    81, 60, 64, 65, 80, 81, 74, 50, 85, 54, 78, 61, 83, 83, 71, 85, 85, 84, 80, 82, 85, 84, 79, 84, 86, 86,
    82, 86, 87, 84, 77, 85, 86, 85, 84, 84, 86, 85, 79, 85, 84, 81, 82, 86, 87, 86, 78, 85, 85, 85, 81, 86,
    75, 81, 75, 80, 79, 81, 81, 84, 77, 81, 65, 70, 78, 71, 74, 76, 76, 68, 77, 79, 83, 85, 70, 84, 83, 85,
    74, 78, 78, 81, 83, 85, 84, 81, 73, 83, 78, 82, 84, 83, 82, 77, 73, 81, 81, 83, 83, 83, 82, 81, 60, 69,
    81, 76, 77, 81, 81, 77, 70, 81, 81, 77, 83, 84, 75, 78, 70, 79, 77, 78, 73, 78, 70, 44,
};

uint8_t Fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// The rarity of a letter in either case: its two frequencies added.
uint32_t CaselessRarity(uint8_t c) {
  const uint8_t lower = Fold(c);
  if (lower < 'a' || lower > 'z') return kRarity[c];
  const double p = std::exp2(-kRarity[lower] / 8.0) + std::exp2(-kRarity[lower - 32] / 8.0);
  return static_cast<uint32_t>(std::lround(-std::log2(p) * kRarityPerBit));
}

}  // namespace

uint32_t RunRarity(std::span<const uint8_t> bytes, bool caseless) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32_t r = caseless ? CaselessRarity(bytes[i]) : kRarity[bytes[i]];
    const bool repeats = i > 0 && (caseless ? Fold(bytes[i]) == Fold(bytes[i - 1]) : bytes[i] == bytes[i - 1]);
    sum += repeats ? r / 2 : r;
  }
  return sum;
}

}  // namespace qze::compiler
