#include "embedded_programs.h"

#include <cstring>

#include "platform/little_endian.h"
#include "pe_layout.h"

namespace qze {

using qz::platform::Fits;
using qz::platform::Le32;

namespace {

constexpr size_t kLfanew = 0x3C;
constexpr size_t kMinLfanew = 4;  // the PE header may overlap the DOS header

// Sixteen bytes at a time: the positions of "MZ" as bits, the lowest first.
using Bytes16 = uint8_t __attribute__((vector_size(16)));

unsigned PairMask(const uint8_t* p) {
  Bytes16 a, b;
  std::memcpy(&a, p, 16);
  std::memcpy(&b, p + 1, 16);
  const Bytes16 hits = (a == 'M') & (b == 'Z');
  uint64_t lo, hi;
  std::memcpy(&lo, &hits, 8);
  std::memcpy(&hi, reinterpret_cast<const uint8_t*>(&hits) + 8, 8);
  if ((lo | hi) == 0) return 0;
  unsigned mask = 0;
  for (int i = 0; i < 16; ++i) mask |= (p[i] == 'M' && p[i + 1] == 'Z') ? 1u << i : 0;
  return mask;
}

}  // namespace

void EmbeddedProgramFinder::Check(std::span<const uint8_t> data, size_t at, uint64_t offset) {
  const uint64_t where = offset + at;
  if (where == 0 || full()) return;
  if (!Fits(data, at, kLfanew + 4)) {
    if (unchecked_.size() < kMaxEmbeddedPrograms) unchecked_.push_back(where);
    return;
  }
  const uint32_t lfanew = Le32(data, at + kLfanew);
  if (lfanew < kMinLfanew || lfanew > kMaxEmbeddedLfanew) return;
  if (!Fits(data, at + lfanew, 4)) {
    if (unchecked_.size() < kMaxEmbeddedPrograms) unchecked_.push_back(where);
  } else if (Le32(data, at + lfanew) == 0x00004550) {
    found_.push_back(where);
  }
}

void EmbeddedProgramFinder::Look(std::span<const uint8_t> data, uint64_t offset) {
  if (data.empty() || full()) return;
  // "MZ" across the boundary to the bytes before.
  if (last_was_m_ && data[0] == 'Z' && offset > 0 && unchecked_.size() < kMaxEmbeddedPrograms) {
    unchecked_.push_back(offset - 1);
  }
  last_was_m_ = data.back() == 'M';
  size_t i = 0;
  for (; i + 17 <= data.size() && !full(); i += 16) {
    for (unsigned mask = PairMask(data.data() + i); mask != 0; mask &= mask - 1) {
      Check(data, i + __builtin_ctz(mask), offset);
    }
  }
  for (; i + 1 < data.size() && !full(); ++i) {
    if (data[i] == 'M' && data[i + 1] == 'Z') Check(data, i, offset);
  }
}

std::vector<uint64_t> FindEmbeddedPrograms(std::span<const uint8_t> bytes) {
  EmbeddedProgramFinder finder;
  finder.Look(bytes, 0);
  return finder.found();
}

std::optional<std::span<const uint8_t>> CarveProgram(std::span<const uint8_t> from) {
  const std::optional<PeLayout> layout = ReadPeLayout(from);
  if (!layout) return std::nullopt;
  return from.first(static_cast<size_t>(PeFileExtent(*layout, from.size(), false)));
}

}  // namespace qze
