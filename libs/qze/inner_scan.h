// Looking inside a file that its own pass found clean (scan flag 0x0008):
// a packed program is unpacked and its image scanned, and the programs
// embedded in it are carved out and scanned, each as an object of its own
// (hash signatures of its size, body signatures with its file type). The
// objects inside those are looked at in turn, to a fixed depth and number.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "format/definitions.h"
#include "match/matcher.h"
#include "unpack/embedded_programs.h"

namespace qze {

inline constexpr int kMaxInnerDepth = 3;
inline constexpr int kMaxInnerObjects = 24;
// Emulations per file: the images an emulation dumps are not emulated again
// (a program packed twice is unpacked once more only by UPX's unpacker), so
// a file costs at most one emulation's time limit. It runs in a helper
// process (the emulator may abort on code it cannot translate).
inline constexpr int kMaxEmulations = 1;
// The largest packed file that is read whole to unpack it, and the largest
// embedded program that is carved.
inline constexpr uint64_t kMaxInnerObjectSize = 64u << 20;

struct InnerScanResult {
  bool found = false;
  uint32_t detection = 0;
  std::optional<size_t> body;          // as in ScanOutcome
  std::optional<uint64_t> matchStart;  // in the inner object
  bool destroyed = false;              // a remnant signature matched an inner object
  // The emulation of the file's stub did not come to its end (its helper
  // died, hung or could not be started): the file is not scanned completely.
  bool emulationFailed = false;
  bool emulated = false;  // a stub was emulated (ended or not)
};

// `file` is the file the matcher read, `file_size` its size then;
// `packed` says its head is that of a packed program (IsPackedProgram) and
// `finder` holds what the pass saw of embedded programs. The objects are
// judged as lying in the file's `containers`: they are parts of the file,
// not members the archive walk took out of it.
InnerScanResult ScanInnerObjects(Matcher* matcher, const Definitions& defs,
                                 const qz::platform::RandomAccessFile& file, uint64_t file_size, bool packed,
                                 const EmbeddedProgramFinder& finder, std::span<const uint8_t> containers = {});

// The same for an object held in memory, as a fuzz target calls it: what
// it unpacks and carves and the scans of those.
InnerScanResult ScanInsideBytes(Matcher* matcher, const Definitions& defs, std::span<const uint8_t> bytes);

}  // namespace qze
