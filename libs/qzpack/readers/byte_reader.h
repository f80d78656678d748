// Sequential reading of an archive file one byte at a time through a block
// buffer, for the readers that scan text (RTF, HTML, BinHex). Every block
// read is counted for the ratio limit.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/random_access_file.h"
#include "readers/extraction_limits.h"

namespace qzpack {

class ByteReader {
 public:
  ByteReader(const qz::platform::RandomAccessFile* file, uint64_t size, uint64_t* counter)
      : file_(file), size_(size), counter_(counter), block_(new uint8_t[kReadBlockBytes]) {}

  // The next byte, -1 at the end of the file or after a read error.
  int Get() {
    if (at_ == filled_ && !Fill()) return -1;
    ++position_;
    return block_[at_++];
  }
  // The next byte without taking it.
  int Peek() {
    if (at_ == filled_ && !Fill()) return -1;
    return block_[at_];
  }
  void Seek(uint64_t position) {
    position_ = position;
    at_ = filled_ = 0;
  }
  uint64_t position() const { return position_; }
  bool failed() const { return failed_; }

 private:
  bool Fill() {
    if (failed_ || position_ >= size_) return false;
    size_t got = 0;
    if (file_->ReadAt(position_, block_.get(), kReadBlockBytes, &got) != 0 || got == 0) {
      failed_ = true;
      return false;
    }
    *counter_ += got;
    at_ = 0;
    filled_ = got;
    return true;
  }

  const qz::platform::RandomAccessFile* file_;
  uint64_t size_;
  uint64_t* counter_;
  std::unique_ptr<uint8_t[]> block_;
  size_t at_ = 0;
  size_t filled_ = 0;
  uint64_t position_ = 0;
  bool failed_ = false;
};

}  // namespace qzpack
