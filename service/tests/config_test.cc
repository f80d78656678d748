/*
 * Checks the parsing of configuration text and of sizes on strings held in the tests, without a
 * daemon. ParseConfig gives 0 for a good text, else the number of the first bad line, counted from
 * 1, and a message; ParseSize tells by its result whether the text was a size. Each case of the
 * tables starts from fresh variables, so nothing carries over between them.
 */
#include "config.h"

#include <gtest/gtest.h>

namespace qz::service {
namespace {

TEST(ParseConfig, ReadsTheKeysWithCommentsAndBlanks) {
  ServiceConfig config;
  std::string error;
  // A comment after a value, a leading tab and a carriage return must all fall away, and the
  // repeated TCPAddr adds to a list.
  const char text[] =
      "# the daemon\n"
      "LocalSocket /run/qzscand/qzscand.sock\n"
      "LocalSocketMode 660\n"
      "TCPSocket 3310   # the usual port\n"
      "TCPAddr 127.0.0.1\n"
      "TCPAddr ::1\n"
      "\n"
      "\tStreamMaxLength 25M\r\n"
      "MaxThreads 4\n"
      "LogTime yes\n"
      "ScanArchive no\n"
      "Foreground true\n";
  ASSERT_EQ(ParseConfig(text, &config, &error), 0) << error;
  EXPECT_EQ(config.szLocalSocket, "/run/qzscand/qzscand.sock");
  // The mode is read as octal, which is why 999 is refused in the next test.
  EXPECT_EQ(config.nLocalSocketMode, 0660u);
  EXPECT_EQ(config.wTcpPort, 3310);
  EXPECT_TRUE(config.fTcpPortGiven);
  EXPECT_EQ(config.aTcpAddr, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(config.qwStreamMaxLength, 25ull << 20);
  EXPECT_EQ(config.nMaxThreads, 4);
  EXPECT_TRUE(config.fLogTime);
  EXPECT_FALSE(config.fScanArchive);
  EXPECT_EQ(config.nReadTimeout, 120) << "defaults stay";
}

TEST(ParseConfig, NamesTheFirstBadLine) {
  struct Case {
    const char* text;
    int line;
    const char* error;
  };
  // Empty lines count, so the third line is named for LogTime. 65536 is one more than a 16-bit
  // port can hold.
  const Case cases[] = {
      {"MaxThreads 4\nMaxThread 5\n", 2, "unknown key MaxThread"},
      {"MaxThreads 0\n", 1, "bad value for MaxThreads"},
      {"MaxThreads four\n", 1, "bad value for MaxThreads"},
      {"TCPSocket 65536\n", 1, "bad value for TCPSocket"},
      {"LocalSocketMode 999\n", 1, "bad value for LocalSocketMode"},
      {"\n\nLogTime maybe\n", 3, "bad value for LogTime"},
      {"StreamMaxLength 0\n", 1, "bad value for StreamMaxLength"},
      {"PidFile\n", 1, "bad value for PidFile"},
  };
  for (const Case& c : cases) {
    ServiceConfig config;
    std::string error;
    EXPECT_EQ(ParseConfig(c.text, &config, &error), c.line) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(ParseSize, UnitsAndRefusals) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  };
  // Units are powers of 1024, in either case: 10k is 10 * 1024 = 10240. The twenty nines exceed 64
  // bits and must be refused, not wrapped.
  const Case cases[] = {
      {"10", true, 10},         {"10k", true, 10240},
      {"10K", true, 10240},     {"3M", true, 3ull << 20},
      {"2G", true, 2ull << 30}, {"", false, 0},
      {"M", false, 0},          {"-1", false, 0},
      {"1T", false, 0},         {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t bytes = 0;
    EXPECT_EQ(ParseSize(c.text, &bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace qz::service
