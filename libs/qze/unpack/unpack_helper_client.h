// The engine's side of the unpacking helper (unpack_helper_protocol.h): a
// packed program's stub is emulated in the helper program, started anew for
// the program, and each image it dumps is handed to the receiver here, in
// the scanning process.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "unpack/emulation_unpacker.h"

namespace qze {

// The time the helper is given to answer, in all (the emulation's own time
// limit is at most 4 s; the receiver's work does not count).
inline constexpr int kHelperTimeMs = 5000;

// The limits an emulation runs within: the defaults, with the time limit
// taken from the environment variable QZE_EMULATION_MS (milliseconds, 1 to
// 4000, below the helper's kHelperTimeMs) where it is set. The time is that
// of the clock on the wall, so a loaded machine unpacks less; tests that
// must unpack on any machine raise it.
EmulationLimits ConfiguredEmulationLimits();

// The helper beside the library or program this code is linked into, as
// that stood when it was loaded.
std::string UnpackHelperPath();

// Emulates `file` in the helper `program` (started with `arguments`)
// within `limits`. False when the emulation did not come to its end: the
// helper could not be started, died, took longer than kHelperTimeMs or
// answered what the protocol does not allow. True when it ended, by a
// limit, by the program's end or because `receive` accepted an image.
// With `helperStatus` the helper is waited for at the end, and its wait
// status kept there (for tests that judge how it ended).
bool EmulateInHelper(const std::string& program, const std::vector<std::string>& arguments,
                     std::span<const uint8_t> file, const EmulationLimits& limits, const ImageReceiver& receive,
                     int* helperStatus = nullptr);

}  // namespace qze
