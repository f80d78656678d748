/*
 * Supplies CopyOrInflate with bounded reads from the archive file, each continuing where the last
 * one ended; a read that is not whole fails the callback.
 */
#include "readers/range_member.h"

namespace qzpack {

bool ReadExactAt(const qz::platform::RandomAccessFile& file, uint64_t size, uint64_t at, void* out, size_t n) {
  size_t got = 0;
  return at <= size && n <= size - at && file.ReadAt(at, out, n, &got) == 0 && got == n;
}

int32_t WriteRange(const qz::platform::RandomAccessFile& file, uint64_t size, uint64_t offset, uint64_t length,
                   Packing packing, MemberSink* sink, uint64_t* delivered, const UndoCipher& undo) {
  uint64_t position = 0;
  return CopyOrInflate(
      [&](uint8_t* buffer, size_t n) {
        if (!ReadExactAt(file, size, offset + position, buffer, n)) return false;
        // Runs before `position` advances, so the cipher gets the offset of this buffer's first
        // byte.
        if (undo) undo(position, buffer, n);
        position += n;
        return true;
      },
      length, packing, sink, delivered);
}

}  // namespace qzpack
