// The expression programs of logical signatures (vdf::LogicalOp): checked
// once when a set loads, evaluated once per file over the match counts of
// the signature's subsignatures.
#pragma once

#include <cstdint>
#include <span>

namespace qze::vdf {

// True when `program` is well formed: every operation complete, every
// subsignature number below `subsignatures`, the stack never deeper than
// kMaxExpressionDepth, never short of operands, and one value left.
bool ValidExpression(std::span<const uint8_t> program, uint32_t subsignatures);

// The verdict of a valid program over `counts` (one per subsignature).
bool EvaluateExpression(std::span<const uint8_t> program, std::span<const uint32_t> counts);

// The subsignatures (bit n for number n) whose match counts a valid program
// compares with a number; of the others it reads only whether they matched,
// so one match of each gives the same verdict as all of them.
uint64_t CountedSubsignatures(std::span<const uint8_t> program);

}  // namespace qze::vdf
