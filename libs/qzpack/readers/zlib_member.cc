/*
 * Moves one member from the archive to the sink in chunks of at most 64 KiB, decompressing it on
 * the way unless it is stored. Each chunk read is fed to the decompressor, which is stepped until
 * it has no more to give; what a step makes goes through the optional checksum and into the sink.
 * The sink is finished only once the data has come through whole.
 */
#include "readers/zlib_member.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "qzpack/archive_records.h"

namespace qzpack {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

// One decompressor of the packings, fed a chunk of input at a time.
class Decompressor {
 public:
  explicit Decompressor(Packing packing) : packing_(packing) {
    // Negative window bits tell zlib that the deflate data has no header or trailer.
    if (packing_ == Packing::kBzip2)
      ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
    else if (packing_ != Packing::kStored)
      ready_ = inflateInit2(&z_, packing_ == Packing::kZlib ? MAX_WBITS : -MAX_WBITS) == Z_OK;
  }
  ~Decompressor() {
    // A failed init leaves nothing to end, and a stored member never sets ready_.
    if (!ready_) return;
    if (packing_ == Packing::kBzip2)
      BZ2_bzDecompressEnd(&bz_);
    else if (packing_ != Packing::kStored)
      inflateEnd(&z_);
  }
  // A copy would end the same stream twice.
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  bool ready() const { return packing_ == Packing::kStored || ready_; }
  bool ended() const { return ended_; }
  bool failed() const { return failed_; }
  void Feed(uint8_t* in, size_t n) {
    if (packing_ == Packing::kBzip2) {
      bz_.next_in = reinterpret_cast<char*>(in);
      bz_.avail_in = static_cast<unsigned>(n);
    } else {
      z_.next_in = in;
      z_.avail_in = static_cast<uInt>(n);
    }
  }
  bool HasInput() const { return (packing_ == Packing::kBzip2 ? bz_.avail_in : z_.avail_in) > 0; }
  // Decodes into `out`: the number of bytes made.
  size_t Step(uint8_t* out, size_t n) {
    if (packing_ == Packing::kBzip2) {
      bz_.next_out = reinterpret_cast<char*>(out);
      bz_.avail_out = static_cast<unsigned>(n);
      const int rc = BZ2_bzDecompress(&bz_);
      ended_ = rc == BZ_STREAM_END;
      failed_ = rc != BZ_OK && !ended_;
      return n - bz_.avail_out;
    }
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(n);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    ended_ = rc == Z_STREAM_END;
    // Z_BUF_ERROR only means no progress, as when the last step exactly filled the output and
    // nothing was left behind.
    failed_ = rc != Z_OK && rc != Z_BUF_ERROR && !ended_;
    return n - z_.avail_out;
  }

 private:
  Packing packing_;
  bool ready_ = false;
  bool ended_ = false;
  bool failed_ = false;
  z_stream z_{};
  bz_stream bz_{};
};

}  // namespace

int32_t CopyOrInflate(const ReadExactly& read, uint64_t length, Packing packing, MemberSink* sink,
                      uint64_t* delivered, uint32_t* outputCrc) {
  const bool compressed = packing != Packing::kStored;
  Decompressor decompressor(packing);
  if (!decompressor.ready()) return kExtractDamaged;
  uLong crc = crc32(0, nullptr, 0);
  const auto write = [&](const uint8_t* data, size_t n) {
    if (outputCrc != nullptr) crc = crc32(crc, data, static_cast<uInt>(n));
    return sink->Write(data, n);
  };
  std::vector<uint8_t> in(kChunkBytes), out(kChunkBytes);
  uint64_t left = length;
  int32_t rc = kExtractOk;
  while (left > 0 && !decompressor.ended() && !decompressor.failed() && rc == kExtractOk) {
    // A length of 100000 is read as 65536 bytes, then 34464.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
    if (!read(in.data(), take)) break;
    left -= take;
    *delivered += take;
    if (!compressed) {
      rc = write(in.data(), take);
      continue;
    }
    decompressor.Feed(in.data(), take);
    // A full output buffer may leave decoded bytes behind even when the
    // input is used up, so the loop goes on until a step makes none.
    for (size_t made = 1; (decompressor.HasInput() || made > 0) && !decompressor.ended() &&
                          !decompressor.failed() && rc == kExtractOk;) {
      made = decompressor.Step(out.data(), out.size());
      rc = write(out.data(), made);
      // With room left in the output and no input, the decoder needs the next chunk.
      if (made < out.size() && !decompressor.HasInput()) break;
    }
  }
  // The sink's own error goes first: stopping for it leaves the stream unended, which the next
  // check would call damage.
  if (rc != kExtractOk) return rc;
  // A compressed member of length 0 fails here, a stored one passes.
  if ((compressed && !decompressor.ended()) || (!compressed && left > 0)) return kExtractDamaged;
  if (outputCrc != nullptr) *outputCrc = static_cast<uint32_t>(crc);
  return sink->Finish();
}

}  // namespace qzpack
