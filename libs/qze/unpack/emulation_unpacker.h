// The generic unpacker: runs a packed i386 PE program's unpacking stub on
// the Unicorn CPU emulator and hands over the image each time the stub
// jumps into code it wrote itself (the unpacked program's entry point, or a
// further stage of a stub that unpacks in layers). The image is mapped as
// the system loader maps it, with a stand-in system module whose exports
// are the few system functions unpacking stubs call (LoadLibrary,
// GetProcAddress, VirtualAlloc and VirtualProtect, GetModuleHandle,
// ExitProcess and some no-ops), and the thread and process blocks they read.
// Nothing runs natively: no file, network or system access exists in there.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qze {

struct EmulationLimits {
  uint64_t instructions = 5'000'000;
  uint32_t microseconds = 50'000;
  uint32_t imageSize = 64u << 20;    // the largest SizeOfImage that is mapped
  uint32_t allocations = 64u << 20;  // memory that VirtualAlloc gives out, in all
  int dumps = 32;                    // images handed over at most
};

enum class EmulationEnd : uint8_t {
  kNotEmulated,  // no i386 PE program the emulation maps, or the emulator failed
  kAccepted,     // the receiver of an image ended the emulation
  kInstructionLimit,
  kTimeLimit,
  kStopped,  // the program exited, faulted or ran out of images to hand over
};

struct EmulationResult {
  EmulationEnd end = EmulationEnd::kNotEmulated;
  int dumps = 0;  // images handed over
};

// Receives the image as a PE file whose sections' raw data are their memory
// (raw offsets equal to the virtual addresses) and whose entry point is where
// the stub jumped; when the stub overwrote its own header so that it no
// longer reads as one, the image's memory as it stands, which is scanned all
// the same. Returns true to end the emulation.
using ImageReceiver = std::function<bool(std::span<const uint8_t> image)>;

// Emulates `file`, a whole PE file held in memory, within `limits`.
EmulationResult EmulateUnpacking(std::span<const uint8_t> file, const EmulationLimits& limits,
                                 const ImageReceiver& receive);

}  // namespace qze
