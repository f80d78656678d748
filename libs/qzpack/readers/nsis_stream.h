// The decompressed bytes of an installer's compressed block, read on
// demand: raw deflate, LZMA behind its five bytes of properties, or the
// install system's bzip2, over a range of the archive file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/random_access_file.h"

namespace qzpack {

enum class NsisMethod { kStored, kDeflate, kLzma, kBzip2 };

class NsisStream {
 public:
  // Reads the range [begin, end) of `file`, adding what it reads to *counter.
  NsisStream(const qz::platform::RandomAccessFile* file, uint64_t begin, uint64_t end, NsisMethod method,
             uint64_t* counter);
  ~NsisStream();
  NsisStream(const NsisStream&) = delete;
  NsisStream& operator=(const NsisStream&) = delete;

  // Fills `out` with up to `size` bytes: the count, short only at the end of
  // the data or on a failure (then failed() is true).
  size_t Read(uint8_t* out, size_t size);
  // Reads exactly `size` bytes; false when they are not all there.
  bool ReadExactly(uint8_t* out, size_t size) { return Read(out, size) == size; }
  // Passes over `size` bytes of output; false when they are not all there.
  bool Skip(uint64_t size);
  bool failed() const { return failed_; }
  // True when the data ended as it should: a deflate or bzip2 stream at its
  // end marker, an LZMA stream at its end marker or at the end of its range,
  // stored bytes at the end of their range.
  bool endedCleanly() const;

 private:
  bool Fill();
  bool Start();
  int NextInputByte();

  struct Codec;
  const qz::platform::RandomAccessFile* file_;
  uint64_t at_, end_;
  NsisMethod method_;
  uint64_t* counter_;
  std::unique_ptr<uint8_t[]> in_;
  size_t inUsed_ = 0, inFilled_ = 0;
  std::unique_ptr<Codec> codec_;
  bool started_ = false, ended_ = false, streamEnd_ = false, failed_ = false;
};

}  // namespace qzpack
