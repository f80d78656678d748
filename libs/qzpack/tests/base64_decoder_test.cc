// Base64 of data: URIs, a character at a time.
#include <gtest/gtest.h>

#include "codecs/base64_decoder.h"

namespace qz {
namespace {

TEST(Base64Decoder, GroupsPaddingAndDamage) {
  const struct {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"Q2F0", true, "Cat"},    {"Q2E=", true, "Ca"},       {"Q2E", true, "Ca"},     {"Qw==", true, "C"},
      {"Qw", true, "C"},        {"Q", false, ""},           {"Q2F0Q", false, "Cat"}, {"Q=", false, ""},
      {"Qw==Q2F0", false, "C"}, {"_-8=", true, "\xff\xef"},
  };
  for (const auto& c : cases) {
    qzpack::Base64Decoder decoder;
    std::string out;
    bool ok = true;
    for (const char* p = c.text; *p != '\0' && ok; ++p) ok = decoder.Feed(*p, &out);
    if (ok) ok = decoder.Finish(&out);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace qz
