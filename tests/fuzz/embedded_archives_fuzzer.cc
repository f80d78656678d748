// The reader of zips inside unpacked images: the search for local headers,
// libarchive's stream of members and the budget, within a small budget so
// that every input runs quickly.
#include <cstdint>
#include <span>

#include "unpack/embedded_archives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t total = 0;
  qze::ReadEmbeddedZipMembers({data, size}, 4u << 20, [&](std::span<const uint8_t> member) {
    total += member.size();
    return false;
  });
  return 0;
}
