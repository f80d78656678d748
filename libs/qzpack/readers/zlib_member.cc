#include "readers/zlib_member.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "qzpack/archive_records.h"

namespace qzpack {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

}  // namespace

int32_t CopyOrInflate(const ReadExactly& read, uint64_t length, Packing packing, MemberSink* sink,
                      uint64_t* delivered) {
  const bool compressed = packing != Packing::kStored;
  z_stream z{};
  if (compressed && inflateInit2(&z, packing == Packing::kZlib ? MAX_WBITS : -MAX_WBITS) != Z_OK)
    return kExtractDamaged;
  std::vector<uint8_t> in(kChunkBytes), out(kChunkBytes);
  uint64_t left = length;
  int zrc = Z_OK;
  int32_t rc = kExtractOk;
  while (left > 0 && zrc != Z_STREAM_END && rc == kExtractOk) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
    if (!read(in.data(), take)) break;
    left -= take;
    *delivered += take;
    if (!compressed) {
      rc = sink->Write(in.data(), take);
      continue;
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(take);
    while (z.avail_in > 0 && zrc == Z_OK && rc == kExtractOk) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      zrc = inflate(&z, Z_NO_FLUSH);
      if (zrc == Z_BUF_ERROR) zrc = Z_OK;
      rc = sink->Write(out.data(), out.size() - z.avail_out);
    }
  }
  if (compressed) inflateEnd(&z);
  if (rc != kExtractOk) return rc;
  if ((compressed && zrc != Z_STREAM_END) || (!compressed && left > 0)) return kExtractDamaged;
  return sink->Finish();
}

}  // namespace qzpack
