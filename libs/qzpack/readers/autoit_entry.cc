#include "readers/autoit_entry.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "readers/extraction_limits.h"

namespace qzpack {

Au3EntryReader::Au3EntryReader(const qz::platform::RandomAccessFile* file, Au3Form form, const Au3EntryPlace& place,
                               uint64_t* counter)
    : file_(file),
      place_(place),
      at_(place.begin),
      counter_(counter),
      keys_(form, place.key),
      block_(new uint8_t[kReadBlockBytes]),
      adler_(static_cast<uint32_t>(adler32(0, nullptr, 0))),
      input_([this] { return NextStoredByte(); }) {
  if (place.compressed) expander_ = std::make_unique<Au3Expander>(form, input_);
}

bool Au3EntryReader::Fill() {
  const uint64_t end = place_.begin + place_.length;
  if (at_ >= end) return false;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(end - at_, kReadBlockBytes));
  size_t got = 0;
  if (file_->ReadAt(at_, block_.get(), want, &got) != 0 || got != want) {
    failed_ = true;
    return false;
  }
  at_ += got;
  *counter_ += got;
  keys_.Apply(block_.get(), got);
  adler_ = static_cast<uint32_t>(adler32(adler_, block_.get(), static_cast<uInt>(got)));
  used_ = 0;
  filled_ = got;
  return true;
}

int Au3EntryReader::NextStoredByte() {
  if (used_ == filled_ && !Fill()) return -1;
  return block_[used_++];
}

size_t Au3EntryReader::Read(uint8_t* out, size_t size) {
  if (failed_) return 0;
  if (!expander_) {
    size_t done = 0;
    while (done < size && (used_ < filled_ || Fill())) {
      const size_t take = std::min(size - done, filled_ - used_);
      std::memcpy(out + done, block_.get() + used_, take);
      used_ += take;
      done += take;
    }
    return done;
  }
  if (!started_) {
    started_ = true;
    if (!expander_->Start()) {
      failed_ = true;
      return 0;
    }
  }
  const size_t done = expander_->Read(out, size);
  if (expander_->failed()) failed_ = true;
  return done;
}

bool Au3EntryReader::Verify() {
  // The checksum covers every stored byte, also those after the codes that
  // made the output (or after the end of a script the reader stopped at):
  // they are read, never expanded.
  while (!failed_ && Fill()) used_ = filled_;
  return !failed_ && adler_ == place_.checksum;
}

}  // namespace qzpack
