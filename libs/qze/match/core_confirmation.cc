#include "match/core_confirmation.h"

#include <algorithm>

namespace qze::vdf {
namespace {

uint8_t Fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

bool IsWordByte(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool BoundaryAt(std::span<const uint8_t> data, size_t pos) {
  const bool before = pos > 0 && IsWordByte(data[pos - 1]);
  const bool after = pos < data.size() && IsWordByte(data[pos]);
  return before != after;
}

// One operation of a checked sequence and its operands.
struct Op {
  uint8_t code = 0;
  std::span<const uint8_t> operands;  // bytes of kConfirmBytes, a class, the alternatives
  uint32_t min = 0, max = 0;          // bytes it matches (alternatives: unmeasured)
};

uint32_t U16At(std::span<const uint8_t> bytes, size_t at) { return bytes[at] | bytes[at + 1] << 8; }

// Takes the operation at the front of `*rest`, a checked sequence.
Op NextOp(std::span<const uint8_t>* rest) {
  const std::span<const uint8_t> r = *rest;
  Op op;
  op.code = r[0];
  size_t size = 1;
  switch (op.code) {
    case kConfirmBytes:
      op.min = op.max = r[1];
      op.operands = r.subspan(2, op.min);
      size = 2 + op.min;
      break;
    case kConfirmAny:
      op.min = op.max = U16At(r, 1);
      size = 3;
      break;
    case kConfirmClass:
      op.min = op.max = 1;
      op.operands = r.subspan(1, kConfirmClassBytes);
      size = 1 + kConfirmClassBytes;
      break;
    case kConfirmGap:
      op.min = U16At(r, 1);
      op.max = U16At(r, 3);
      size = 5;
      break;
    case kConfirmAlternatives:
      size = 2;
      for (uint8_t k = 0; k < r[1]; ++k) size += 2 + U16At(r, size);
      op.operands = r.subspan(1, size - 1);
      break;
    default: break;  // a boundary
  }
  *rest = r.subspan(size);
  return op;
}

// Calls `each` with every alternative of `operands` (the count, then size
// and operations of each).
template <typename Each>
void ForEachAlternative(std::span<const uint8_t> operands, Each each) {
  size_t at = 1;
  for (uint8_t k = 0; k < operands[0]; ++k) {
    const size_t size = U16At(operands, at);
    each(operands.subspan(at + 2, size));
    at += 2 + size;
  }
}

// Whether byte, any-byte or class operation `op` matches at `pos`, which
// leaves room for it.
bool AtomAt(const Op& op, bool caseless, std::span<const uint8_t> data, size_t pos) {
  switch (op.code) {
    case kConfirmBytes:
      for (size_t i = 0; i < op.max; ++i) {
        const uint8_t want = op.operands[i], got = data[pos + i];
        if (got != want && !(caseless && Fold(got) == Fold(want))) return false;
      }
      return true;
    case kConfirmClass: return (op.operands[data[pos] >> 3] >> (data[pos] & 7) & 1) != 0;
    default: return true;  // any bytes
  }
}

// Whether the sequence `ops`, which has a fixed length, matches from `pos`;
// *end gets where it ends.
bool SequenceAt(std::span<const uint8_t> ops, bool caseless, std::span<const uint8_t> data, size_t pos,
                size_t* end) {
  while (!ops.empty()) {
    const Op op = NextOp(&ops);
    if (op.code == kConfirmBoundary) {
      if (!BoundaryAt(data, pos)) return false;
    } else if (op.code == kConfirmAlternatives) {
      std::optional<size_t> next;
      ForEachAlternative(op.operands, [&](std::span<const uint8_t> alternative) {
        size_t e = 0;
        if (!next && SequenceAt(alternative, caseless, data, pos, &e)) next = e;
      });
      if (!next) return false;
      pos = *next;
    } else {
      if (data.size() - pos < op.max || !AtomAt(op, caseless, data, pos)) return false;
      pos += op.max;
    }
  }
  *end = pos;
  return true;
}

// How far before `core_start` the part before the core may begin: the
// distances back, ascending, into *back (empty when it matches nowhere).
// The operations are taken from the last to the first, each from every
// distance the ones after it left.
void StartsBefore(const CoreConfirmation& c, std::span<const uint8_t> data, size_t core_start, std::vector<Op>* ops,
                  std::vector<uint32_t>* back, std::vector<uint32_t>* next) {
  ops->clear();
  for (std::span<const uint8_t> rest = c.before; !rest.empty();) ops->push_back(NextOp(&rest));
  back->assign(1, 0);
  for (auto op = ops->rbegin(); op != ops->rend() && !back->empty(); ++op) {
    next->clear();
    for (const uint32_t d : *back) {
      const size_t end = core_start - d;  // where the operation must end
      if (op->code == kConfirmGap) {
        // Distances come ascending, so each range continues the last.
        const uint64_t from = std::max<uint64_t>(d + op->min, next->empty() ? 0 : next->back() + 1);
        for (uint64_t e = from; e <= d + op->max && e <= core_start; ++e) next->push_back(static_cast<uint32_t>(e));
      } else if (op->code == kConfirmBoundary) {
        if (BoundaryAt(data, end)) next->push_back(d);
      } else if (op->code == kConfirmAlternatives) {
        ForEachAlternative(op->operands, [&](std::span<const uint8_t> alternative) {
          ConfirmLengths lengths;
          MeasureConfirmOps(alternative, false, &lengths);
          size_t unused = 0;
          if (lengths.max <= end && SequenceAt(alternative, c.caseless, data, end - lengths.max, &unused)) {
            next->push_back(static_cast<uint32_t>(d + lengths.max));
          }
        });
      } else if (op->max <= end && AtomAt(*op, c.caseless, data, end - op->max)) {
        next->push_back(d + op->max);
      }
    }
    if (op->code == kConfirmAlternatives) {
      std::sort(next->begin(), next->end());
      next->erase(std::unique(next->begin(), next->end()), next->end());
    }
    back->swap(*next);
  }
}

}  // namespace

std::optional<ConfirmedMatch> ConfirmCore(const CoreConfirmation& c, std::span<const uint8_t> data,
                                          size_t core_end) {
  if (core_end > data.size() || core_end < c.coreLength) return std::nullopt;
  const size_t core_start = core_end - c.coreLength;
  size_t end = core_end;
  if (!c.after.empty() &&
      (data.size() - core_end < c.afterLength || !SequenceAt(c.after, c.caseless, data, core_end, &end))) {
    return std::nullopt;
  }
  if (c.before.empty()) return ConfirmedMatch{core_start, end};
  // Kept per thread: a confirmation runs inside the matcher's callback.
  // Initial-exec, as t_LastErrno (platform/errors.cc): no allocation of the
  // thread's block on first use, which would end the process when it fails.
  __attribute__((tls_model("initial-exec"))) thread_local std::vector<Op> ops;
  __attribute__((tls_model("initial-exec"))) thread_local std::vector<uint32_t> back, next;
  StartsBefore(c, data, core_start, &ops, &back, &next);
  if (back.empty()) return std::nullopt;
  return ConfirmedMatch{core_start - back.back(), end};
}

}  // namespace qze::vdf
