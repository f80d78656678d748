// Random access to the bytes the document checks read: the scanned file
// itself, or a buffer that holds a member unpacked from it.
#pragma once

#include <cstdint>
#include <span>

#include "platform/random_access_file.h"

namespace qze {

class ByteSource {
 public:
  explicit ByteSource(std::span<const uint8_t> bytes) : bytes_(bytes), size_(bytes.size()) {}
  // `file` stays the caller's; `size` is what the caller knows of its size.
  ByteSource(const qz::platform::RandomAccessFile* file, uint64_t size) : file_(file), size_(size) {}

  uint64_t size() const { return size_; }
  // Reads up to out.size() bytes from `offset`; *got is less only at the
  // end. 0, or the system error number of a failed read.
  int ReadAt(uint64_t offset, std::span<uint8_t> out, size_t* got) const;

 private:
  std::span<const uint8_t> bytes_;
  const qz::platform::RandomAccessFile* file_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace qze
