/*
 * Turns one byte range of a file into decompressed output, strictly forward. The first Read calls
 * Start, which sets up whatever decoder the method needs; from then on Fill loads the range block
 * by block into in_, and input is taken from there through inUsed_ and inFilled_. Skip goes
 * through Read as well, so both share one position. Once failed_ or ended_ is set, Read gives
 * nothing more.
 */
#include "readers/nsis_stream.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "codecs/nsis_bzip2.h"
#include "readers/extraction_limits.h"

namespace qzpack {

namespace {
constexpr size_t kLzmaPropertyBytes = 5;
// The decoder's dictionary is allocated as the properties state it; an
// installer's is at most 64 MiB (and mostly 8 MiB or less).
constexpr uint32_t kMaxLzmaDictionary = 64u << 20;
constexpr uint64_t kLzmaMemoryLimit = 100u << 20;
}  // namespace

// Start opens at most one of these decoders; zOpen and xOpen are set only after a successful init,
// so the destructor ends only what was begun.
struct NsisStream::Codec {
  z_stream z{};
  lzma_stream x = LZMA_STREAM_INIT;
  InflateInput bytes;
  std::unique_ptr<NsisBzip2Decoder> bz;
  bool zOpen = false, xOpen = false;
  ~Codec() {
    if (zOpen) inflateEnd(&z);
    if (xOpen) lzma_end(&x);
  }
};

NsisStream::NsisStream(const qz::platform::RandomAccessFile* file, uint64_t begin, uint64_t end, NsisMethod method,
                       uint64_t* counter)
    : file_(file),
      at_(begin),
      end_(end),
      method_(method),
      counter_(counter),
      in_(new uint8_t[kReadBlockBytes]),
      codec_(new Codec) {}

NsisStream::~NsisStream() = default;

// False means no input is left, because the range is used up or because a read failed; only
// failed_ tells the two apart. A short read counts as a failure, since the range promised those
// bytes.
bool NsisStream::Fill() {
  if (inUsed_ < inFilled_) return true;
  if (at_ >= end_) return false;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(end_ - at_, kReadBlockBytes));
  size_t got = 0;
  if (file_->ReadAt(at_, in_.get(), want, &got) != 0 || got != want) {
    failed_ = true;
    return false;
  }
  at_ += got;
  *counter_ += got;
  inUsed_ = 0;
  inFilled_ = got;
  return true;
}

bool NsisStream::Start() {
  started_ = true;
  if (method_ == NsisMethod::kDeflate) {
    codec_->zOpen = inflateInit2(&codec_->z, -MAX_WBITS) == Z_OK;
    return codec_->zOpen;
  }
  if (method_ == NsisMethod::kBzip2) {
    // The callback holds this, so the stream has to stay at one address while the decoder uses it.
    codec_->bytes = [this] { return NextInputByte(); };
    codec_->bz = std::make_unique<NsisBzip2Decoder>(codec_->bytes);
    return true;
  }
  if (method_ != NsisMethod::kLzma) return true;
  uint8_t props[kLzmaPropertyBytes];
  for (uint8_t& b : props) {
    // Asking for input at each byte lets the properties straddle two blocks; a range that ends
    // inside them makes Read set failed_.
    if (!Fill()) return false;
    b = in_[inUsed_++];
  }
  // Little-endian after the first byte: 5D 00 00 80 00 gives 0x00800000, which is 8 MiB and passes
  // the limit.
  const uint32_t dictionary = props[1] | props[2] << 8 | props[3] << 16 | static_cast<uint32_t>(props[4]) << 24;
  if (dictionary > kMaxLzmaDictionary) return false;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, props, sizeof props) != LZMA_OK) return false;
  const lzma_ret rc = lzma_raw_decoder(&codec_->x, filters);
  free(filters[0].options);
  if (rc != LZMA_OK) return false;
  codec_->xOpen = true;
  lzma_memlimit_set(&codec_->x, kLzmaMemoryLimit);
  return true;
}

int NsisStream::NextInputByte() {
  if (!Fill()) return -1;
  return in_[inUsed_++];
}

size_t NsisStream::Read(uint8_t* out, size_t size) {
  if (!started_ && !Start()) failed_ = true;
  if (method_ == NsisMethod::kBzip2 && !failed_ && !ended_) {
    // The decoder takes its input byte by byte through NextInputByte.
    const size_t done = codec_->bz->Read(out, size);
    if (codec_->bz->ended()) ended_ = streamEnd_ = true;
    if (codec_->bz->failed()) failed_ = true;
    return done;
  }
  size_t done = 0;
  while (done < size && !failed_ && !ended_) {
    // Input ran out before an end marker: streamEnd_ stays false, and endedCleanly depends on that
    // difference.
    if (!Fill()) {
      ended_ = true;
      break;
    }
    const size_t before = inUsed_;
    size_t produced = 0;
    if (method_ == NsisMethod::kStored) {
      produced = std::min(size - done, inFilled_ - inUsed_);
      std::memcpy(out + done, in_.get() + inUsed_, produced);
      inUsed_ += produced;
    } else if (method_ == NsisMethod::kDeflate) {
      z_stream& z = codec_->z;
      z.next_in = in_.get() + inUsed_;
      z.avail_in = static_cast<uInt>(inFilled_ - inUsed_);
      z.next_out = out + done;
      z.avail_out = static_cast<uInt>(size - done);
      const int rc = inflate(&z, Z_NO_FLUSH);
      // inflate leaves the unread count in avail_in: with 100 bytes filled and 30 left, inUsed_
      // becomes 70.
      inUsed_ = inFilled_ - z.avail_in;
      produced = size - done - z.avail_out;
      // Z_BUF_ERROR only says that this call made no progress, so it is left to the stuck check
      // after the decoders.
      if (rc == Z_STREAM_END)
        ended_ = streamEnd_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR)
        failed_ = true;
    } else {
      lzma_stream& x = codec_->x;
      x.next_in = in_.get() + inUsed_;
      x.avail_in = inFilled_ - inUsed_;
      x.next_out = out + done;
      x.avail_out = size - done;
      const lzma_ret rc = lzma_code(&x, LZMA_RUN);
      inUsed_ = inFilled_ - x.avail_in;
      produced = size - done - x.avail_out;
      if (rc == LZMA_STREAM_END)
        ended_ = streamEnd_ = true;
      else if (rc != LZMA_OK && rc != LZMA_BUF_ERROR)
        failed_ = true;
    }
    done += produced;
    // A decoder that neither takes input nor gives output is stuck.
    if (produced == 0 && inUsed_ == before && !ended_) failed_ = true;
  }
  return done;
}

bool NsisStream::endedCleanly() const {
  if (failed_) return false;
  // bzip2, like deflate, always ends with its end marker.
  const bool markerOptional = method_ == NsisMethod::kLzma || method_ == NsisMethod::kStored;
  return streamEnd_ || (markerOptional && at_ >= end_ && inUsed_ == inFilled_);
}

// Compressed output cannot be jumped over, so it is decoded and dropped: 40000 bytes go in steps
// of 16384, 16384 and 7232.
bool NsisStream::Skip(uint64_t size) {
  uint8_t scratch[16384];
  while (size > 0) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size, sizeof scratch));
    if (!ReadExactly(scratch, take)) return false;
    size -= take;
  }
  return true;
}

}  // namespace qzpack
