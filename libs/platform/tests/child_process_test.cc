#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace qz::platform {
namespace {

std::string ReceiveAll(HelperProcess* helper) {
  std::string text;
  char c = 0;
  while (helper->Receive(&c, 1)) text.push_back(c);
  return text;
}

TEST(HelperProcess, TalksOverItsSocketAndGetsNothingElseOfThisProcess) {
  // A descriptor without close-on-exec and an environment variable of ours.
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  setenv("QZ_HELPER_TEST", "1", 1);
  HelperProcess helper;
  ASSERT_EQ(
      helper.Start("/bin/sh", {"-c", "read line; echo \"got $line\"; ls /proc/self/fd; echo \"[$QZ_HELPER_TEST]\""},
                   5000),
      0);
  ASSERT_TRUE(helper.Send("hello\n", 6));
  // The shell's own descriptors 0 to 2, and the one ls reads the directory with.
  EXPECT_EQ(ReceiveAll(&helper), "got hello\n0\n1\n2\n3\n[]\n");
  close(stray);
  unsetenv("QZ_HELPER_TEST");
}

TEST(HelperProcess, FailsWhenTheProgramIsMissingDiesOrTakesTooLong) {
  HelperProcess helper;
  EXPECT_NE(helper.Start("/nonexistent/helper", {}, 1000), 0);
  char c = 0;
  ASSERT_EQ(helper.Start("/bin/sh", {"-c", "kill -9 $$"}, 5000), 0);
  EXPECT_FALSE(helper.Receive(&c, 1));
  // A helper that neither reads nor writes: both directions fail once its time is spent.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(helper.Start("/bin/sleep", {"30"}, 200), 0);
  EXPECT_FALSE(helper.Receive(&c, 1));
  ASSERT_EQ(helper.Start("/bin/sleep", {"30"}, 200), 0);
  const std::string lots(1 << 22, 'x');
  EXPECT_FALSE(helper.Send(lots.data(), lots.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(helper.Send("x", 1));  // killed: nothing more goes
}

}  // namespace
}  // namespace qz::platform
