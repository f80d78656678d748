/*
 * Turns Base64 text into bytes as the characters come: Feed gathers six bits from each in bits_
 * and appends three bytes at every fourth, and Finish, called after the last one, writes what a
 * short group still holds.
 */
#include "codecs/base64_decoder.h"

namespace qzpack {
namespace {

// The URL-safe alphabet's '-' and '_' are taken as '+' and '/'.
int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

bool Base64Decoder::Feed(char c, std::string* out) {
  if (c == '=') {
    // "xx==" and "xxx=" close the data; '=' anywhere else is damage.
    if (count_ < 2 && !padded_) return false;
    padded_ = true;
    return true;
  }
  const int v = Value(c);
  if (v < 0 || padded_) return false;
  bits_ = bits_ << 6 | static_cast<uint32_t>(v);
  if (++count_ == 4) {
    out->push_back(static_cast<char>(bits_ >> 16));
    out->push_back(static_cast<char>(bits_ >> 8));
    out->push_back(static_cast<char>(bits_));
    bits_ = 0;
    count_ = 0;
  }
  return true;
}

bool Base64Decoder::Finish(std::string* out) {
  if (count_ == 1) return false;
  // Two characters hold 12 bits, the low 4 of them filler; three hold 18, with 2 of filler. "TQ"
  // gives 19 << 6 | 16 = 1232, and 1232 >> 4 = 77, 'M'.
  if (count_ >= 2) out->push_back(static_cast<char>(bits_ >> (count_ == 2 ? 4 : 10)));
  if (count_ == 3) out->push_back(static_cast<char>(bits_ >> 2));
  count_ = 0;
  bits_ = 0;
  return true;
}

}  // namespace qzpack
