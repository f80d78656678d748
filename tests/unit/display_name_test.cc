#include "output/display_name.h"

#include <gtest/gtest.h>

#include "platform/text_encoding.h"

namespace qz {
namespace {

TEST(DisplayName, ControlCharactersAndStrayBytesBecomeHexEscapes) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"plain/name.com", L"plain/name.com"},
      {"x.com\nALERT: forged", L"x.com\\x0AALERT: forged"},
      {"\x1b[2Jclear\rback", L"\\x1B[2Jclear\\x0Dback"},
      {std::string("nul\0tab\t", 8), L"nul\\x00tab\\x09"},
      {"del\x7f c1\xc2\x85 c1end\xc2\x9f", L"del\\x7F c1\\x85 c1end\\x9F"},
      {"bad\xff\xfe name\x80", L"bad\\xFF\\xFE name\\x80"},
      {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", L"gr\u00fc\u00df \u20ac \U0001F600 \u00a0"},
  };
  for (const auto& [bytes, shown] : cases) {
    EXPECT_EQ(DisplayName(platform::DecodeName(bytes)), shown) << bytes;
  }
}

}  // namespace
}  // namespace qz
