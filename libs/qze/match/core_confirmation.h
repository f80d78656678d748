// The confirmation of literal cores (format/confirmation_program.h): the
// part of the pattern before the core is checked backwards from the core's
// start, the part after it forwards from its end. A core place gives at
// most one match end (the part after the core has a fixed length), so the
// matches found this way are those the whole pattern gives, with the
// leftmost start for each end.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "format/confirmation_program.h"

namespace qze::vdf {

struct ConfirmedMatch {
  size_t start;  // leftmost start of a match ending at `end`
  size_t end;
};
// The match that the core found in `data` just before `core_end` belongs
// to, or none. `data` is the whole span the matcher scanned.
std::optional<ConfirmedMatch> ConfirmCore(const CoreConfirmation& c, std::span<const uint8_t> data,
                                          size_t core_end);

}  // namespace qze::vdf
