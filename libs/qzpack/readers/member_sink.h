// Where a reader family writes a member's content: the new output file,
// behind a large buffer, or the caller's memory, with the bomb limits
// applied to every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_io.h"

namespace qzpack {

class MemberSink {
 public:
  // `input` counts the bytes read from the archive file so far; the sink
  // compares its growth with the output for the ratio limit.
  MemberSink(qz::platform::File* out, size_t bufferBytes, const uint64_t* input);
  // Into `capacity` bytes at `memory`: content beyond them fails with
  // kExtractNoRoom.
  MemberSink(uint8_t* memory, size_t capacity, const uint64_t* input);
  MemberSink(const MemberSink&) = delete;
  MemberSink& operator=(const MemberSink&) = delete;

  // kExtractOk, kExtractOverLimit or kExtractWriteFailed; after a failure
  // every further call fails the same way.
  int32_t Write(const void* data, size_t size);
  // Writes what is buffered. kExtractOk or the first failure.
  int32_t Finish();

  // After a failure of the data or a limit: writes what is buffered, so the
  // file holds every byte accepted before it. True when that is at least one.
  bool KeepPart();

  uint64_t written() const { return written_; }
  // The first failure, kExtractOk while there is none.
  int32_t failure() const { return failure_; }
  // True when the failure was a limit of this member (size or ratio) rather
  // than the outermost file's total or a write error.
  bool cutByMemberLimit() const { return memberLimit_; }

 private:
  int32_t CheckLimits(size_t more);
  int32_t Flush();

  qz::platform::File* out_;  // null: buffer_ is the caller's memory, never flushed
  std::unique_ptr<uint8_t[]> owned_;
  uint8_t* buffer_;
  size_t capacity_;
  size_t used_ = 0;
  const uint64_t* input_;
  uint64_t inputAtStart_;
  uint64_t written_ = 0;
  int32_t failure_ = 0;
  bool memberLimit_ = false;
};

}  // namespace qzpack
