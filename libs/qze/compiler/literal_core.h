// Chooses the literal core of a body pattern (format/confirmation_program.h): the
// longest run of exact bytes, of at least kMinCoreBytes, after which the
// pattern's length is fixed; and writes the confirmation of the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compiler/source_set.h"

namespace qze::compiler {

// Shorter runs would be found too often to be worth confirming.
inline constexpr size_t kMinCoreBytes = 6;
// The smaller form of a pattern the matcher refuses whole: any run that
// leaves a fixed length after it, found more often, confirmed all the same.
inline constexpr size_t kMinFallbackCoreBytes = 2;

struct LiteralCore {
  std::string expression;             // the core as the matcher compiles it
  std::vector<uint8_t> confirmation;  // the program for `body`, header included
};

// The core of a pattern of bounded length with something besides its core,
// a run of at least `min_core` exact bytes, or none: such a pattern is
// compiled whole. `caseless` folds ASCII letters.
std::optional<LiteralCore> FindLiteralCore(const BodyPattern& pattern, bool caseless, uint32_t body,
                                           size_t min_core = kMinCoreBytes);

}  // namespace qze::compiler
