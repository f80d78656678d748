// Several zips one after another in one file. libarchive reads a zip from
// the end record that closes the file, and so only the last of them; each
// zip before it ends with an end record of its own, right where the next
// one starts, and its central directory says where it begins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/random_access_file.h"

namespace qzpack {

struct ByteRange {
  uint64_t begin;
  uint64_t end;
};

// The byte ranges of the zips of the file in file order, the first from
// the file's start (so that a self-extractor's program stays with its zip),
// each to the end of its end record; empty when the file holds at most one.
std::vector<ByteRange> ZipSeries(const qz::platform::RandomAccessFile& file, uint64_t size);

// The parts of a split zip whose last part is `path` (`name.z01`,
// `name.z02`, ..., then `name.zip` itself), in order, when its end record
// says it is the last of several and the others are beside it; else empty.
std::vector<std::wstring> SplitZipParts(const std::wstring& path, const qz::platform::RandomAccessFile& file,
                                        uint64_t size);

}  // namespace qzpack
