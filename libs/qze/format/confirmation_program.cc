#include "format/confirmation_program.h"

#include <algorithm>

namespace qze::vdf {

bool MeasureConfirmOps(std::span<const uint8_t> ops, bool top, ConfirmLengths* lengths) {
  *lengths = ConfirmLengths{};
  size_t at = 0;
  while (at < ops.size()) {
    const uint8_t code = ops[at];
    const size_t left = ops.size() - at - 1;
    uint64_t min = 0, max = 0;
    size_t size = 1;
    switch (code) {
      case kConfirmBytes:
        if (left < 1 || ops[at + 1] == 0 || left - 1 < ops[at + 1]) return false;
        min = max = ops[at + 1];
        size = 2 + min;
        break;
      case kConfirmAny:
        if (left < 2) return false;
        min = max = ops[at + 1] | ops[at + 2] << 8;
        if (min == 0) return false;
        size = 3;
        break;
      case kConfirmClass:
        if (left < kConfirmClassBytes) return false;
        min = max = 1;
        size = 1 + kConfirmClassBytes;
        break;
      case kConfirmGap:
        if (!top || left < 4) return false;
        min = ops[at + 1] | ops[at + 2] << 8;
        max = ops[at + 3] | ops[at + 4] << 8;
        if (min >= max) return false;
        size = 5;
        break;
      case kConfirmBoundary:
        if (!top) return false;
        break;
      case kConfirmAlternatives: {
        if (!top || left < 1 || ops[at + 1] < 2) return false;
        size_t p = at + 2;
        min = UINT64_MAX;
        for (uint8_t k = 0; k < ops[at + 1]; ++k) {
          if (ops.size() - p < 2) return false;
          const size_t alt_size = ops[p] | ops[p + 1] << 8;
          if (ops.size() - p - 2 < alt_size) return false;
          ConfirmLengths alt;
          if (!MeasureConfirmOps(ops.subspan(p + 2, alt_size), false, &alt) || alt.max == 0) return false;
          min = std::min(min, alt.min);
          max = std::max(max, alt.max);
          p += 2 + alt_size;
        }
        size = p - at;
        break;
      }
      default: return false;
    }
    lengths->min += min;
    lengths->max += max;
    ++lengths->operations;
    at += size;
  }
  return true;
}

bool DecodeConfirmations(std::span<const uint8_t> section, uint32_t count, uint64_t max_length,
                         std::vector<CoreConfirmation>* out) {
  out->clear();
  ByteReader in(section);
  for (uint32_t i = 0; i < count; ++i) {
    CoreConfirmation c;
    uint16_t core = 0;
    uint8_t flags = 0, zero = 0;
    uint32_t before_size = 0, after_size = 0;
    if (!in.U32(&c.body) || !in.U16(&core) || !in.U8(&flags) || !in.U8(&zero) || !in.U32(&before_size) ||
        !in.U32(&after_size) || core == 0 || (flags & ~kConfirmCaseless) != 0 || zero != 0 ||
        in.Remaining() < before_size || in.Remaining() - before_size < after_size) {
      return false;
    }
    c.coreLength = core;
    c.caseless = (flags & kConfirmCaseless) != 0;
    c.before = section.subspan(in.Position(), before_size);
    c.after = section.subspan(in.Position() + before_size, after_size);
    in.Skip(before_size + after_size);
    ConfirmLengths before, after;
    if (!MeasureConfirmOps(c.before, true, &before) || !MeasureConfirmOps(c.after, true, &after) ||
        after.min != after.max || before.max + core + after.max > max_length ||
        before_size * (before.max + 1) > kMaxConfirmWork) {
      return false;
    }
    c.afterLength = static_cast<uint32_t>(after.max);
    out->push_back(c);
  }
  return in.Remaining() == 0;
}

}  // namespace qze::vdf
