// Limits against archive bombs (README.md). They are enforced on the bytes
// really written and read, never on the sizes an archive states.
#pragma once

#include <cstdint>

namespace qzpack {

inline constexpr uint64_t kMaxMemberBytes = uint64_t{2} << 30;             // 2 GiB
inline constexpr uint64_t kRatioCheckFrom = uint64_t{100} << 20;           // 100 MiB
inline constexpr uint64_t kMaxRatio = 1000;                                // output : input
inline constexpr uint32_t kMaxMembers = 100000;                            // per archive
inline constexpr uint64_t kMaxBytesPerOutermostFile = uint64_t{16} << 30;  // 16 GiB

// Archive files are read in blocks of this size; a member's input is known
// to within one block, so the ratio check counts one block more than it saw.
inline constexpr uint32_t kReadBlockBytes = 64 * 1024;
inline constexpr uint32_t kDefaultWriteBuffer = 1 << 20;
inline constexpr uint32_t kMaxWriteBuffer = 16 << 20;

// What an outermost file has cost so far, per thread. An archive opened while
// no other is open on its thread starts a new outermost file: nested archives
// are opened only while the enclosing one is open, on the same thread.
struct OutermostBudget {
  uint32_t nOpenArchives = 0;
  uint64_t qwWritten = 0;
  bool fExhausted = false;
};

OutermostBudget& Budget();

}  // namespace qzpack
