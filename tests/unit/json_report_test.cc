#include "output/json_report.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text_encoding.h"

namespace qz {
namespace {

TEST(JsonText, StringsAreValidJsonAndNamesKeepTheirBytesInBase64) {
  const struct {
    std::string name;  // bytes of a file name
    std::string json;
    std::string base64;
  } cases[] = {
      {"", "\"\"", ""},
      {"f", "\"f\"", "Zg=="},
      {"fo", "\"fo\"", "Zm8="},
      {"foo", "\"foo\"", "Zm9v"},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "YSJiXGM="},
      {"tab\there\n", "\"tab\\u0009here\\u000a\"", "dGFiCWhlcmUK"},
      {"\xc3\xa4rger", "\"\xc3\xa4rger\"", "w6RyZ2Vy"},
      {"\xff\xfe", "", "//4="},  // not UTF-8: only its bytes say what it is
  };
  for (const auto& c : cases) {
    const std::wstring name = platform::DecodeName(c.name);
    if (!c.json.empty()) {
      EXPECT_EQ(JsonString(name), c.json) << c.name;
    }
    EXPECT_EQ(Base64OfName(name), c.base64) << c.name;
  }
}

TEST(JsonText, EveryWarningAndErrorOfAScanHasAStableCode) {
  for (const MessageId id : {MSG_WARN_BAD_EXE_HEADER, MSG_ARC_NOT_EXTRACTED, MSG_ERR_OPEN_READ, MSG_ERR_READ,
                             MSG_ERR_DELETE, MSG_INFO_MACROS, MSG_WARN_PARTITION_DIFF, MSG_ERR_READ_RECORD,
                             MSG_BOOT_UNKNOWN, MSG_BOOT_SAVE_OPEN_FAILED}) {
    EXPECT_FALSE(JsonCodeOf(id).empty()) << int(id);
  }
  EXPECT_EQ(JsonCodeOf(MSG_WARN_BAD_EXE_HEADER), "bad_exe_header");
  EXPECT_TRUE(JsonCodeOf(MSG_USAGE).empty());
}

}  // namespace
}  // namespace qz
