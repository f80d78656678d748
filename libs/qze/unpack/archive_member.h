// Reading one member of a zip that libarchive has open, within a limit:
// what the readers of packages and of zips in unpacked images share.
#pragma once

#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qze {

enum class MemberRead { kRead, kTooLarge, kFailed };

// The current member's data, at most `limit` bytes, read `block` bytes at a time.
MemberRead ReadArchiveMember(archive* a, uint64_t limit, size_t block, std::vector<uint8_t>* out);

}  // namespace qze
