#include "checks/byte_source.h"

#include <algorithm>
#include <cstring>

namespace qze {

int ByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out, size_t* got) const {
  *got = 0;
  if (offset >= size_) return 0;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
  if (!file_) {
    std::memcpy(out.data(), bytes_.data() + offset, want);
    *got = want;
    return 0;
  }
  // Fewer bytes only when the file shrank since it was measured.
  return file_->ReadAt(offset, out.data(), want, got);
}

}  // namespace qze
