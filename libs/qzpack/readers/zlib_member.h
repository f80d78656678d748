// A member whose bytes are a zlib stream (or stored as they are) of a known
// length in the archive, written into the member sink while it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "readers/member_sink.h"

namespace qzpack {

// Reads exactly `size` bytes into `buffer`; false when they cannot be read.
using ReadExactly = std::function<bool(uint8_t* buffer, size_t size)>;

enum class Packing { kStored, kZlib, kRawDeflate };

// Copies or inflates `length` bytes of the archive into the sink, adding
// what it reads to *delivered. A kExtract* code: kExtractDamaged when the
// data ends early or does not inflate.
int32_t CopyOrInflate(const ReadExactly& read, uint64_t length, Packing packing, MemberSink* sink,
                      uint64_t* delivered);

}  // namespace qzpack
