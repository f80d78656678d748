// Chooses the literal factor of a body pattern, its core
// (format/confirmation_program.h): the rarest run of exact bytes
// (byte_rarity.h), of at least kMinCoreBytes and at most kMaxCoreBytes,
// after which the pattern's length is fixed; and writes the confirmation of
// the rest. The matcher's first stage searches only for cores.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compiler/byte_rarity.h"
#include "compiler/source_set.h"

namespace qze::compiler {

// Shorter runs would be found too often to be worth confirming.
inline constexpr size_t kMinCoreBytes = 4;
// A longer core is hardly rarer, and the literal search only looks at a few
// bytes of each literal before it confirms the literal whole.
inline constexpr size_t kMaxCoreBytes = 8;
// A core found more often than once in 64 KiB of ordinary files (four zero
// bytes, a run of 0xff) costs more confirmations than matching the pattern
// whole.
inline constexpr uint32_t kMinCoreRarity = 16 * kRarityPerBit;
// The smaller form of a pattern the matcher refuses whole: any run that
// leaves a fixed length after it, found more often, confirmed all the same.
inline constexpr size_t kMinFallbackCoreBytes = 2;

struct LiteralCore {
  std::string bytes;                  // the core's bytes, for the literal search
  std::vector<uint8_t> confirmation;  // the program for `body`, header included
};

// The core of a pattern of bounded length with something besides its core,
// a run of at least `min_core` exact bytes (and, unless `min_core` is
// kMinFallbackCoreBytes, at least kMinCoreRarity rare), or none: such a
// pattern is compiled whole. `caseless` folds ASCII letters.
// The bytes of the rarest run of exact elements in `elements`, chosen as
// a core is but wherever it stands: what every match of them holds.
std::optional<std::string> RarestFactor(std::span<const PatternElement> elements, bool caseless);

std::optional<LiteralCore> FindLiteralCore(const BodyPattern& pattern, bool caseless, uint32_t body,
                                           size_t min_core = kMinCoreBytes);

}  // namespace qze::compiler
