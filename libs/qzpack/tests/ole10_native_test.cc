// The OLE1 package of an Ole10Native stream: the carried file, or the
// native data when the package is not one of a file.
#include <gtest/gtest.h>

#include "fixtures/bytes.h"
#include "readers/ole10_native.h"

namespace qz {
namespace {

std::string Package(const std::string& label, const std::string& path, const std::string& data,
                    uint32_t statedSize) {
  std::string body;
  test::Append16(&body, 2);
  body += label + '\0' + path + '\0';
  test::Append32(&body, 0x00030000);
  test::Append32(&body, 4);
  body += std::string("t.x") + '\0';
  test::Append32(&body, statedSize);
  body += data;
  std::string out;
  test::Append32(&out, static_cast<uint32_t>(body.size()));
  return out + body;
}

TEST(Ole10Native, TheCarriedFileOrTheNativeData) {
  qzpack::Ole10Native p;
  std::string s = Package("label", "C:\\dir\\evil.exe", "DATA", 4);
  ASSERT_TRUE(qzpack::ParseOle10Native(s, s.size(), &p));
  EXPECT_EQ(p.fileName, "evil.exe");
  EXPECT_EQ(s.substr(p.dataOffset, p.dataSize), "DATA");

  // A stated size beyond the stream is no package of a file: the native data.
  s = Package("label", "a.exe", "DATA", 1000);
  ASSERT_TRUE(qzpack::ParseOle10Native(s, s.size(), &p));
  EXPECT_EQ(p.fileName, "");
  EXPECT_EQ(p.dataOffset, 4u);
  EXPECT_EQ(p.dataSize, s.size() - 4);

  std::string raw;
  test::Append32(&raw, 0xFFFFFFF0);
  raw += "no text ends here";
  ASSERT_TRUE(qzpack::ParseOle10Native(raw, raw.size(), &p));
  EXPECT_EQ(p.dataSize, raw.size() - 4) << "never beyond the stream";
  EXPECT_FALSE(qzpack::ParseOle10Native("abc", 3, &p));
}

}  // namespace
}  // namespace qz
