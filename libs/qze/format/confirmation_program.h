// The confirmation programs of literal cores (DEFINITIONS.md, section 13): a
// body pattern with a long enough run of exact bytes, after which its length
// is fixed, is compiled into the matcher as that run alone, its core; the
// rest of the pattern is a small program of the operations below, checked
// around each place where the core matched (match/core_confirmation.h).
// Here: the operations, their encoding, and the decoding and checking of a
// section of programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/byte_codec.h"

namespace qze::vdf {

// The operations of a confirmation program, each an opcode byte and its
// operands:
//   kConfirmBytes n b1..bn       n (1 to 255) exact bytes, ASCII letters in
//                                either case when the program is caseless
//   kConfirmAny n (16 bits)      n (at least 1) bytes of any value
//   kConfirmClass (32 bytes)     one byte of the set, bit b of byte b/8
//   kConfirmGap min max (16 bits each)  min to max bytes of any value, min < max
//   kConfirmBoundary             a word boundary: [0-9A-Za-z_] on one side only,
//                                outside the data counting as neither
//   kConfirmAlternatives k, then k times: size (16 bits) and that many bytes
//                                of kConfirmBytes, kConfirmAny and kConfirmClass
//                                operations: one of the k sequences (k 2 to 255)
enum ConfirmOp : uint8_t {
  kConfirmBytes = 1,
  kConfirmAny = 2,
  kConfirmClass = 3,
  kConfirmGap = 4,
  kConfirmBoundary = 5,
  kConfirmAlternatives = 6,
};
inline constexpr uint8_t kConfirmCaseless = 0x01;
// The bytes of a kConfirmClass operand.
inline constexpr size_t kConfirmClassBytes = 32;
// Bytes before the operations: body index (32 bits), core length (16
// bits), flags (8 bits), zero (8 bits), sizes of the part before the core
// and of the part after it (32 bits each).
inline constexpr size_t kConfirmHeaderSize = 16;
// Work bound of one confirmation: operations of the part before the core
// times the positions one of them may be tried at.
inline constexpr uint64_t kMaxConfirmWork = uint64_t{1} << 22;

struct CoreConfirmation {
  uint32_t body = 0;
  uint32_t coreLength = 0;
  bool caseless = false;
  std::span<const uint8_t> before;  // operations, in pattern order
  std::span<const uint8_t> after;
  uint32_t afterLength = 0;  // bytes the part after the core matches
};

// Decodes and checks the `count` programs of a confirmation section, whose
// bytes must outlive the result; false when any is malformed, its parts
// match more than `max_length` bytes together with the core, or it could
// cost more than kMaxConfirmWork.
bool DecodeConfirmations(std::span<const uint8_t> section, uint32_t count, uint64_t max_length,
                         std::vector<CoreConfirmation>* out);

// Lengths of a checked operation sequence: the fewest and most bytes it
// matches, and how many operations it has at its top level.
struct ConfirmLengths {
  uint64_t min = 0, max = 0;
  uint64_t operations = 0;
};
// False when `ops` is malformed; `top` allows gaps, boundaries and
// alternatives, otherwise only bytes, any bytes and classes.
bool MeasureConfirmOps(std::span<const uint8_t> ops, bool top, ConfirmLengths* lengths);

}  // namespace qze::vdf
