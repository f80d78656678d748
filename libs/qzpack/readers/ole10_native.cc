/*
 * Locates the carried bytes of an OLE1 native stream from its first bytes alone. The layout of a
 * packaged file is tried first; when a field of it does not fit, the stream is taken as a size
 * followed by plain data.
 */
#include "readers/ole10_native.h"

#include <algorithm>

namespace qzpack {
namespace {

// The caller makes sure that four bytes exist at `at`; the casts keep bytes from 0x80 up from
// being sign-extended.
uint32_t Le32(std::string_view s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// A NUL-terminated text at *at; false when it does not end inside head.
bool Text(std::string_view head, size_t* at, std::string* out) {
  const size_t end = head.find('\0', *at);
  if (end == std::string_view::npos) return false;
  *out = std::string(head.substr(*at, end - *at));
  *at = end + 1;
  return true;
}

std::string LastComponent(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The package of a file, when the header reads as one within the stream.
bool ParsePackage(std::string_view head, uint64_t streamSize, Ole10Native* out) {
  size_t at = 6;  // native size, type
  std::string label, original, temporary;
  if (!Text(head, &at, &label) || !Text(head, &at, &original)) return false;
  if (at + 8 > head.size()) return false;
  const uint32_t tempLength = Le32(head, at + 4);
  at += 8;
  if (tempLength > head.size() - at) return false;
  at += tempLength;
  if (at + 4 > head.size()) return false;
  const uint64_t size = Le32(head, at);
  at += 4;
  // The subtraction cannot wrap: at is within head, which the caller has cut to streamSize.
  if (size > streamSize - at) return false;
  // Nothing is written to out before every check has passed.
  out->fileName = LastComponent(!original.empty() ? original : label);
  out->dataOffset = at;
  out->dataSize = size;
  return true;
}

}  // namespace

bool ParseOle10Native(std::string_view head, uint64_t streamSize, Ole10Native* out) {
  if (head.size() < 4 || streamSize < 4) return false;
  head = head.substr(0, std::min<uint64_t>(head.size(), streamSize));
  if (head.size() >= 6 && ParsePackage(head, streamSize, out)) return true;
  out->fileName.clear();
  out->dataOffset = 4;
  // A stated size beyond the stream is cut down: 100 in a stream of 50 bytes gives 46.
  out->dataSize = std::min<uint64_t>(Le32(head, 0), streamSize - 4);
  return true;
}

}  // namespace qzpack
