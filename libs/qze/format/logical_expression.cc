/*
 * Runs the postfix programs of logical signatures on a small fixed stack. Run is the interpreter:
 * ValidExpression calls it without counts to check the form, EvaluateExpression with them for the
 * verdict. CountedSubsignatures walks the same bytes with bit sets in place of values, so a change
 * to an operation's encoding has to be made in both loops.
 */
#include "format/logical_expression.h"

#include <array>

#include "format/byte_codec.h"
#include "format/definition_format.h"

namespace qze::vdf {
namespace {

// kAnd and kOr carry the sums along with the truth, because a later comparison judges the sums and
// not the truth.
struct Value {
  bool truth = false;
  uint64_t count = 0;    // matches
  uint64_t matched = 0;  // subsignatures with a match
};

// Runs the program; `counts` may be empty to only check its form. False
// when the program is malformed.
bool Run(std::span<const uint8_t> program, uint32_t subsignatures, std::span<const uint32_t> counts,
         bool* verdict) {
  std::array<Value, kMaxExpressionDepth> stack;
  size_t depth = 0;
  ByteReader in(program);
  while (in.Remaining() > 0) {
    uint8_t op = 0;
    in.U8(&op);
    switch (static_cast<LogicalOp>(op)) {
      case LogicalOp::kSubsignature: {
        uint8_t n = 0;
        if (!in.U8(&n) || n >= subsignatures || depth == stack.size()) return false;
        // Without counts each subsignature reads as unmatched; no check of the form depends on a
        // count, so the result holds for any counts.
        const uint32_t c = n < counts.size() ? counts[n] : 0;
        stack[depth++] = {c > 0, c, c > 0 ? 1u : 0u};
        break;
      }
      case LogicalOp::kAnd:
      case LogicalOp::kOr: {
        if (depth < 2) return false;
        const Value b = stack[--depth];
        Value& a = stack[depth - 1];
        a.truth = static_cast<LogicalOp>(op) == LogicalOp::kAnd ? a.truth && b.truth : a.truth || b.truth;
        a.count += b.count;
        a.matched += b.matched;
        break;
      }
      case LogicalOp::kEqual:
      case LogicalOp::kMore:
      case LogicalOp::kLess: {
        uint32_t x = 0, y = 0;
        if (!in.U32(&x) || !in.U32(&y) || depth < 1) return false;
        Value& a = stack[depth - 1];
        const bool counted = static_cast<LogicalOp>(op) == LogicalOp::kEqual  ? a.count == x
                             : static_cast<LogicalOp>(op) == LogicalOp::kMore ? a.count > x
                                                                              : a.count < x;
        // Counts 2 and 1 joined by kAnd give count 3 and matched 2, so kMore with x = 2, y = 2
        // holds and leaves 1 and 1. kLess with x = 1, y = 0 holds without any match.
        a.truth = counted && a.matched >= y;
        a.count = a.matched = a.truth ? 1 : 0;
        break;
      }
      default: return false;
    }
  }
  // An empty program fails here too, with depth 0.
  if (depth != 1) return false;
  *verdict = stack[0].truth;
  return true;
}

}  // namespace

uint64_t CountedSubsignatures(std::span<const uint8_t> program) {
  static_assert(kMaxSubsignatures <= 64);
  // Per stack value, the subsignatures whose counts it adds up.
  std::array<uint64_t, kMaxExpressionDepth> stack{};
  size_t depth = 0;
  uint64_t counted = 0;
  ByteReader in(program);
  uint8_t op = 0;
  while (in.U8(&op)) {
    switch (static_cast<LogicalOp>(op)) {
      case LogicalOp::kSubsignature: {
        uint8_t n = 0;
        // On a malformed program all bits are returned, the cautious answer: every subsignature
        // then passes for counted.
        if (!in.U8(&n) || depth == stack.size()) return ~uint64_t{0};
        stack[depth++] = uint64_t{1} << (n & 63);
        break;
      }
      case LogicalOp::kAnd:
      case LogicalOp::kOr:
        if (depth < 2) return ~uint64_t{0};
        --depth;
        stack[depth - 1] |= stack[depth];
        break;
      default:  // a comparison: the value it leaves is a truth, no count
        if (depth < 1 || !in.Skip(8)) return ~uint64_t{0};
        // For 0, 1, kOr, kMore, 2, kAnd this adds bits 0 and 1, so the result is 3; subsignature 2
        // meets no comparison and stays out.
        counted |= stack[depth - 1];
        stack[depth - 1] = 0;
        break;
    }
  }
  return counted;
}

bool ValidExpression(std::span<const uint8_t> program, uint32_t subsignatures) {
  bool verdict = false;
  return Run(program, subsignatures, {}, &verdict);
}

bool EvaluateExpression(std::span<const uint8_t> program, std::span<const uint32_t> counts) {
  bool verdict = false;
  // A malformed program gives false, like one that does not hold.
  return Run(program, static_cast<uint32_t>(counts.size()), counts, &verdict) && verdict;
}

}  // namespace qze::vdf
