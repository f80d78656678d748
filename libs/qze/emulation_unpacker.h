// The generic unpacker: runs a packed i386 PE program's unpacking stub on
// the Unicorn CPU emulator until it jumps into memory that it wrote itself
// (the unpacked program's entry point), and dumps the image then. The image
// is mapped as the system loader maps it; the few system functions that
// unpacking stubs call are stand-ins inside the emulation. Nothing runs
// natively and no file, network or system access exists in there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qze {

struct EmulationLimits {
  uint64_t instructions = 20'000'000;
  uint32_t milliseconds = 50;
  uint32_t image_size = 64u << 20;  // the largest SizeOfImage that is mapped
};

enum class EmulationEnd : uint8_t {
  kNotEmulated,    // no i386 PE program, or the emulator could not start
  kUnpacked,       // the stub jumped into memory it had written
  kInstructionLimit,
  kTimeLimit,
  kStopped,        // the program exited or faulted before unpacking
};

struct EmulationResult {
  EmulationEnd end = EmulationEnd::kNotEmulated;
  uint64_t instructions = 0;
  // With kUnpacked: the image as a PE file whose sections' raw data are
  // their memory (raw offsets equal to the virtual addresses) and whose
  // entry point is where the stub jumped.
  std::optional<std::vector<uint8_t>> image;
};

EmulationResult EmulateUnpacking(std::span<const uint8_t> file, const EmulationLimits& limits);

}  // namespace qze
