#include "unpack/upx_decoders.h"

#include <lzma.h>

#include <algorithm>
#include <climits>

namespace qze {
namespace {

// The bit buffer of the NRV streams: bits are taken from the top of a word
// of `width` bytes (little-endian), refilled from the input when empty;
// literal bytes and offset bytes come from the input between the words.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> in, int width) : in_(in), width_(width) {}

  bool ok() const { return ok_; }
  uint32_t Bit() {
    if (count_ == 0) {
      if (!Take(width_, &word_)) return 0;
      count_ = 8 * width_;
    }
    --count_;
    return (word_ >> count_) & 1;
  }
  uint32_t Byte() {
    uint32_t b = 0;
    Take(1, &b);
    return b;
  }

 private:
  bool Take(int bytes, uint32_t* value) {
    if (!ok_ || in_.size() - pos_ < static_cast<size_t>(bytes)) return ok_ = false;
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(in_[pos_ + i]) << (8 * i);
    pos_ += bytes;
    *value = v;
    return true;
  }

  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  int width_;
  uint32_t word_ = 0;
  int count_ = 0;
  bool ok_ = true;
};

enum class Nrv { k2b, k2d, k2e };

// Offsets beyond this are no valid match in any of the three formats.
constexpr uint32_t kMaxOffsetCode = 0xFFFFFF + 3;

// Reads the offset of a match: the code of growing bits, then a low byte.
// Returns false at the end marker or on damage; *same is true for a repeat
// of the last offset.
bool ReadOffset(Nrv kind, BitReader* r, uint32_t* m_off, uint32_t* m_len, bool* end) {
  uint32_t code = 1;
  for (;;) {
    code = code * 2 + r->Bit();
    if (!r->ok() || code > kMaxOffsetCode) return false;
    if (kind == Nrv::k2b) {
      if (r->Bit()) break;
    } else {
      if (r->Bit()) break;
      code = (code - 1) * 2 + r->Bit();
    }
    if (!r->ok()) return false;
  }
  if (code == 2) {
    *m_off = 0;  // the last offset again
    *m_len = kind == Nrv::k2b ? 0 : r->Bit();
    return r->ok();
  }
  const uint32_t low = r->Byte();
  if (!r->ok()) return false;
  const uint32_t value = (code - 3) * 256 + low;
  if (value == 0xFFFFFFFF) {
    *end = true;
    return true;
  }
  if (kind == Nrv::k2b) {
    *m_off = value + 1;
    *m_len = 0;
  } else {
    *m_len = (value ^ 1) & 1;
    *m_off = (value >> 1) + 1;
  }
  return true;
}

// Reads a match length of the growing code that all three share.
uint32_t ReadLongLength(BitReader* r, size_t limit) {
  uint32_t len = 1;
  do {
    len = len * 2 + r->Bit();
    if (!r->ok() || len >= limit) return 0;
  } while (!r->Bit());
  return r->ok() ? len : 0;
}

bool DecodeNrv(Nrv kind, int width, std::span<const uint8_t> in, std::span<uint8_t> out) {
  BitReader r(in, width);
  size_t olen = 0;
  uint32_t last_off = 1;
  for (;;) {
    while (r.Bit()) {
      const uint32_t b = r.Byte();
      if (!r.ok() || olen >= out.size()) return false;
      out[olen++] = static_cast<uint8_t>(b);
    }
    if (!r.ok()) return false;
    uint32_t m_off = 0, m_len = 0;
    bool end = false;
    if (!ReadOffset(kind, &r, &m_off, &m_len, &end)) return false;
    if (end) break;
    if (m_off == 0) {
      m_off = last_off;
    } else {
      last_off = m_off;
    }
    const uint32_t far_limit = kind == Nrv::k2b ? 0xD00 : 0x500;
    if (kind == Nrv::k2e) {
      if (m_len) {
        m_len = 1 + r.Bit();
      } else if (r.Bit()) {
        m_len = 3 + r.Bit();
      } else {
        const uint32_t len = ReadLongLength(&r, out.size());
        if (len == 0) return false;
        m_len = len + 3;
      }
    } else {
      if (kind == Nrv::k2b) m_len = r.Bit();
      m_len = m_len * 2 + r.Bit();
      if (m_len == 0) {
        const uint32_t len = ReadLongLength(&r, out.size());
        if (len == 0) return false;
        m_len = len + 2;
      }
    }
    if (!r.ok()) return false;
    m_len += m_off > far_limit ? 1 : 0;
    // The match copies m_len + 1 bytes from m_off bytes back.
    if (m_off > olen || m_len + 1 > out.size() - olen) return false;
    for (uint32_t i = 0; i <= m_len; ++i, ++olen) out[olen] = out[olen - m_off];
  }
  return olen == out.size();
}

// UPX's LZMA streams start with two bytes of their own: ((lc + lp) << 3) |
// pb, then (lp << 4) | lc. The raw LZMA data follows, without an end marker.
bool DecodeLzma(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (in.size() < 2 || out.size() > UINT32_MAX) return false;
  lzma_options_lzma options{};
  options.lc = in[1] & 15;
  options.lp = in[1] >> 4;
  options.pb = in[0] & 7;
  if (options.lc > LZMA_LCLP_MAX || options.lp > LZMA_LCLP_MAX || options.pb > LZMA_PB_MAX ||
      (in[0] >> 3) != options.lc + options.lp) {
    return false;
  }
  // The dictionary need not exceed the output: no match reaches further back.
  options.dict_size = static_cast<uint32_t>(std::max<size_t>(out.size(), LZMA_DICT_SIZE_MIN));
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return false;
  stream.next_in = in.data() + 2;
  stream.avail_in = in.size() - 2;
  stream.next_out = out.data();
  stream.avail_out = out.size();
  lzma_ret rc = LZMA_OK;
  while (rc == LZMA_OK && stream.avail_out > 0) {
    const size_t before_in = stream.avail_in, before_out = stream.avail_out;
    rc = lzma_code(&stream, stream.avail_in > 0 ? LZMA_RUN : LZMA_FINISH);
    if (rc == LZMA_OK && stream.avail_in == before_in && stream.avail_out == before_out) break;
  }
  const bool full = stream.avail_out == 0 && (rc == LZMA_OK || rc == LZMA_STREAM_END);
  lzma_end(&stream);
  return full;
}

}  // namespace

bool DecodeUpxStream(uint8_t method, std::span<const uint8_t> in, std::span<uint8_t> out) {
  switch (method) {
    case kUpxNrv2bLe32: return DecodeNrv(Nrv::k2b, 4, in, out);
    case kUpxNrv2b8: return DecodeNrv(Nrv::k2b, 1, in, out);
    case kUpxNrv2bLe16: return DecodeNrv(Nrv::k2b, 2, in, out);
    case kUpxNrv2dLe32: return DecodeNrv(Nrv::k2d, 4, in, out);
    case kUpxNrv2d8: return DecodeNrv(Nrv::k2d, 1, in, out);
    case kUpxNrv2dLe16: return DecodeNrv(Nrv::k2d, 2, in, out);
    case kUpxNrv2eLe32: return DecodeNrv(Nrv::k2e, 4, in, out);
    case kUpxNrv2e8: return DecodeNrv(Nrv::k2e, 1, in, out);
    case kUpxNrv2eLe16: return DecodeNrv(Nrv::k2e, 2, in, out);
    case kUpxLzma: return DecodeLzma(in, out);
    default: return false;
  }
}

}  // namespace qze
