// A member whose bytes are a zlib, raw deflate or bzip2 stream (or stored as
// they are) of a known length in the archive, written into the member sink
// while it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "readers/member_sink.h"

namespace qzpack {

// Reads exactly `size` bytes into `buffer`; false when they cannot be read.
using ReadExactly = std::function<bool(uint8_t* buffer, size_t size)>;

enum class Packing { kStored, kZlib, kRawDeflate, kBzip2 };

// Copies or decompresses `length` bytes of the archive into the sink, adding
// what it reads to *delivered; with `outputCrc`, the CRC-32 of what was
// written goes there (for formats that check their members by it). A
// kExtract* code: kExtractDamaged when the data ends early or does not
// decompress.
int32_t CopyOrInflate(const ReadExactly& read, uint64_t length, Packing packing, MemberSink* sink,
                      uint64_t* delivered, uint32_t* outputCrc = nullptr);

}  // namespace qzpack
