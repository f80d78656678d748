// The key/value strings of a PE program's version information: the String
// blocks of the StringFileInfo of its first version resource (type 16).
// Bounded: the resource is at most 64 KiB (its length field has 16 bits),
// and at most kMaxVersionStrings are taken.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pe/pe_layout.h"
#include "platform/random_access_file.h"

namespace qz::pe {

inline constexpr uint32_t kResourceVersion = 16;
inline constexpr size_t kMaxVersionStrings = 256;

// One string as it lies in the file: from its key (UTF-16, ended by a zero
// character, padded to four bytes) to the end of its value, padded to four
// bytes (within the resource).
struct VersionString {
  uint64_t offset;  // of the key
  uint64_t end;     // just past the value's padding
};

// The strings of the version information `resource`, which lies at file
// offset `offset`, in their order; none of a block that does not fit in
// its parent.
std::vector<VersionString> ParseVersionInfo(std::span<const uint8_t> resource, uint64_t offset);

// The same of the program in `file` (`size` bytes, laid out as `layout`);
// none when it has no version resource.
std::vector<VersionString> ReadVersionStrings(const qz::platform::RandomAccessFile& file, uint64_t size,
                                              const PeLayout& layout);

}  // namespace qz::pe
