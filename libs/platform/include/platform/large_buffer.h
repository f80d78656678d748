// Memory for a large buffer that is filled once and then read (the payload
// of a definition set, hundreds of megabytes for the published
// collections): whole huge pages where the system offers them, so filling it
// costs a few page faults instead of one per 4 KiB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::platform {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  ~LargeBuffer();
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  // Replaces the buffer by one of `size` bytes (contents unspecified);
  // false when the memory is not there.
  bool Allocate(size_t size);
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Gives the memory of the pages wholly inside [at, at + length) back to
  // the system: bytes that are no longer needed read as zeros from then on.
  void Discard(const uint8_t* at, size_t length) const;

 private:
  void Release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

}  // namespace qz::platform
