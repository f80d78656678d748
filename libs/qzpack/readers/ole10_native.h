// The OLE1 package of an "\x01Ole10Native" stream: a 32-bit size of the
// native data, then, for a package of a file, a 16-bit type, the label and
// the original path as NUL-terminated text, two 16-bit words, a 32-bit
// length and the temporary path, and the 32-bit size of the file's bytes,
// which follow. Other native data is the bytes after the first size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qzpack {

struct Ole10Native {
  std::string fileName;  // the carried file's name (last path component); empty when unnamed
  uint64_t dataOffset;   // where the carried bytes start in the stream
  uint64_t dataSize;     // how many; never beyond the stream
};

// Reads the package from the first bytes of the stream (`head`, at most
// kOle10HeadBytes of it) of `streamSize` bytes. False when the stream is too
// short for even the native data's size.
inline constexpr size_t kOle10HeadBytes = 4096;
bool ParseOle10Native(std::string_view head, uint64_t streamSize, Ole10Native* out);

}  // namespace qzpack
