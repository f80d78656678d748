#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace qz::platform {
namespace {

TEST(TextEncoding, NamesRoundTripWhateverTheirBytes) {
  const std::string cases[] = {
      "plain",       "gr\xC3\xBC\xC3\x9F",      "\xF0\x9F\x98\x80",
      "bad\xFF\xFE", "\xC0\xAF overlong",       "\xED\xA0\x80 surrogate",
      "cut\xE2\x82", std::string("nul\0in", 6),
  };
  for (const auto& bytes : cases) {
    EXPECT_EQ(EncodeName(DecodeName(bytes)), bytes) << bytes;
  }
  EXPECT_EQ(DecodeName("\xC3\xBC"), L"\u00FC");
  EXPECT_EQ(DecodeName("a\xFF"), std::wstring(L"a") + wchar_t(0xDCFF));
}

TEST(TextEncoding, Utf16LittleEndianWithSurrogatePairs) {
  std::string out;
  AppendUtf16LE(L"A\u00E4\U0001F600", &out);
  EXPECT_EQ(out, std::string("A\0\xE4\0\x3D\xD8\x00\xDE", 8));
}

TEST(TextEncoding, Utf16DecodingInvertsTheEncoding) {
  const std::wstring text = std::wstring(L"A\u00E4\U0001F600") + wchar_t(0xDCFF) + L"z";
  std::string bytes;
  AppendUtf16LE(text, &bytes);
  EXPECT_EQ(DecodeUtf16LE(bytes), text);
  EXPECT_EQ(DecodeUtf16LE(std::string("\x3D\xD8"
                                      "a\0",
                                      4)),
            std::wstring(1, wchar_t(0xD83D)) + L"a");
  EXPECT_EQ(DecodeUtf16LE(std::string("b\0c", 3)), L"b");
}

}  // namespace
}  // namespace qz::platform
