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

struct LiteralCore {
  std::string expression;  // the core as the matcher compiles it
  std::vector<uint8_t> confirmation;  // the program for `body`, header included
};

// The core of a pattern of bounded length with something besides its core,
// or none: such a pattern is compiled whole. `caseless` folds ASCII letters.
std::optional<LiteralCore> FindLiteralCore(const BodyPattern& pattern, bool caseless, uint32_t body);

}  // namespace qze::compiler
