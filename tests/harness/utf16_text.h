// Reads back the UTF-16LE text of the report files as UTF-8, so tests can
// compare it with ordinary string literals.
#pragma once

#include <string>

#include "platform/little_endian.h"

namespace qz::test {

// Each 16-bit unit becomes the UTF-8 form of that code point (the tests write
// no characters beyond U+FFFF). A byte order mark becomes "\xEF\xBB\xBF".
inline std::string Utf16LEToUtf8(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned unit = qz::platform::Le16(qz::platform::AsBytes(bytes), i);
    if (unit < 0x80) {
      text += static_cast<char>(unit);
    } else if (unit < 0x800) {
      text += static_cast<char>(0xC0 | unit >> 6);
      text += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | unit >> 12);
      text += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return text;
}

}  // namespace qz::test
