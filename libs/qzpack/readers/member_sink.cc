#include "readers/member_sink.h"

#include <algorithm>
#include <cstring>

#include "qzpack/archive_records.h"
#include "readers/extraction_limits.h"

namespace qzpack {

OutermostBudget& Budget() {
  // One per thread: a walk of nested archives runs on one thread, and walks
  // on other threads at the same time (the scan service's) are other
  // outermost files, with budgets of their own.
  thread_local OutermostBudget budget;
  return budget;
}

MemberSink::MemberSink(qz::platform::File* out, size_t bufferBytes, const uint64_t* input)
    : out_(out),
      owned_(new uint8_t[bufferBytes]),
      buffer_(owned_.get()),
      capacity_(bufferBytes),
      input_(input),
      inputAtStart_(*input) {}

MemberSink::MemberSink(uint8_t* memory, size_t capacity, const uint64_t* input)
    : out_(nullptr), buffer_(memory), capacity_(capacity), input_(input), inputAtStart_(*input) {}

int32_t MemberSink::CheckLimits(size_t more) {
  const uint64_t after = written_ + more;
  OutermostBudget& budget = Budget();
  if (after > kMaxMemberBytes) {
    memberLimit_ = true;
    return kExtractOverLimit;
  }
  // The input is known to within one read block: count that block as read.
  const uint64_t input = *input_ - inputAtStart_ + kReadBlockBytes;
  if (after > kRatioCheckFrom && after / kMaxRatio > input) {
    memberLimit_ = true;
    return kExtractOverLimit;
  }
  if (budget.qwWritten + more > kMaxBytesPerOutermostFile) {
    budget.fExhausted = true;
    return kExtractOverLimit;
  }
  return kExtractOk;
}

int32_t MemberSink::Write(const void* data, size_t size) {
  if (failure_ != 0) return failure_;
  if ((failure_ = CheckLimits(size)) != 0) return failure_;
  if (out_ == nullptr && size > capacity_ - used_) return failure_ = kExtractNoRoom;
  written_ += size;
  Budget().qwWritten += size;
  const auto* p = static_cast<const uint8_t*>(data);
  if (out_ == nullptr) {
    if (size > 0) std::memcpy(buffer_ + used_, p, size);
    used_ += size;
    return kExtractOk;
  }
  if (used_ == 0 && size >= capacity_) {
    // A block as large as the buffer goes straight to the file.
    if (out_->Write(p, size) != 0) failure_ = kExtractWriteFailed;
    return failure_;
  }
  while (size > 0) {
    const size_t take = std::min(size, capacity_ - used_);
    std::memcpy(buffer_ + used_, p, take);
    used_ += take;
    p += take;
    size -= take;
    if (used_ == capacity_ && (failure_ = Flush()) != 0) return failure_;
  }
  return kExtractOk;
}

int32_t MemberSink::Flush() {
  if (used_ == 0 || out_ == nullptr) return kExtractOk;
  const int err = out_->Write(buffer_, used_);
  used_ = 0;
  return err == 0 ? kExtractOk : kExtractWriteFailed;
}

int32_t MemberSink::Finish() {
  if (failure_ != 0) return failure_;
  return failure_ = Flush();
}

bool MemberSink::KeepPart() {
  if (failure_ == kExtractWriteFailed || failure_ == kExtractNoRoom || written_ == 0) return false;
  return Flush() == kExtractOk;
}

}  // namespace qzpack
