// Members that are byte ranges of the archive file, stored as they are or
// packed by zlib: the families whose directory gives each member's place
// (TNEF attachments, SIS files, the files appended to setup programs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/random_access_file.h"
#include "readers/member_sink.h"
#include "readers/zlib_member.h"

namespace qzpack {

// Reads exactly `n` bytes at `at` of the file, which has `size` bytes;
// false when they are not all there.
bool ReadExactAt(const qz::platform::RandomAccessFile& file, uint64_t size, uint64_t at, void* out, size_t n);

// Undoes a cipher of the stored bytes in place; `position` is the offset of
// `bytes` within the range.
using UndoCipher = std::function<void(uint64_t position, uint8_t* bytes, size_t n)>;

// Copies or inflates the `length` bytes at `offset` of the file into the
// sink, adding what it reads to *delivered: a kExtract* code,
// kExtractDamaged when the range runs past the file's end or does not
// inflate.
int32_t WriteRange(const qz::platform::RandomAccessFile& file, uint64_t size, uint64_t offset, uint64_t length,
                   Packing packing, MemberSink* sink, uint64_t* delivered, const UndoCipher& undo = nullptr);

}  // namespace qzpack
