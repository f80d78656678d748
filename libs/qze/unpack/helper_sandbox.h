// The confinement of the unpacking helper (qzeunpack), which runs hostile
// code on the emulator: whatever escapes the emulator finds a process that
// can no longer open a file, start a program, make a socket or gain a right.
#pragma once

#include <cstdint>

#include "unpack/emulation_unpacker.h"

namespace qze {

// The user and group the helper runs as when it is started by root.
inline constexpr uint32_t kSandboxUser = 65534;

// Confines the calling process for good: working directory `/`, no new
// privileges, root's identity exchanged for kSandboxUser (supplementary
// groups cleared), every capability dropped, address-space and CPU limits
// sized to the largest emulation `limits` allows, and a system call filter
// that refuses (EPERM) all but reading and writing descriptors already
// open, memory, futexes, clocks and exit. Call it before any input is read.
// False, with the process only partly confined, when a step fails; the
// caller must then exit.
bool EnterHelperSandbox(const EmulationLimits& limits);

}  // namespace qze
