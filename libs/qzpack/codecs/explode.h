// Zip's implode (method 6), decoded as the zip application note describes
// it: two or three Shannon-Fano trees (literals when the member's flag bit
// 2 is set, lengths, distances) stored as runs of bit lengths at the start
// of the data, then literal and match codes over a 4 or 8 KiB window (flag
// bit 1).
#pragma once

#include <cstdint>

#include "codecs/inflate64.h"

namespace qzpack {

// Decodes `size` bytes of imploded data with the member's general purpose
// flags; kDamaged when the trees or codes are no valid data.
InflateResult Explode(uint16_t flags, uint64_t size, const InflateInput& input, const InflateOutput& output);

}  // namespace qzpack
