// A look at a 7-Zip archive's header before libarchive reads it. The
// reader reserves memory for as many pack streams and folders as the header
// names (up to 100 million: gigabytes reserved, then walked entry by entry)
// however few bytes the header has, so a 500-byte file could cost a second
// of processor time and an address space of several gigabytes.
#pragma once

#include <cstdint>

#include "platform/random_access_file.h"

namespace qzpack {

// False when `file` (of `size` bytes) holds a 7-Zip archive, at its start or
// behind a program (a self-extractor), whose header names more pack streams
// or folders than the header has bytes: every one takes at least a byte
// there, so no archive is such. True for everything else, also for headers
// this does not look into (archive properties, additional streams).
bool SevenZipCountsFit(const qz::platform::RandomAccessFile& file, uint64_t size);

}  // namespace qzpack
