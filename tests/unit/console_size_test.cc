#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "output/pager.h"

namespace qz {
namespace {

// The size that QueryConsoleSize reads while standard output is a terminal
// of `rows` x `columns`.
std::pair<int, int> SizeOnATerminal(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(slave, STDOUT_FILENO);
  int width = -1, height = -1;
  QueryConsoleSize(&width, &height);
  dup2(saved, STDOUT_FILENO);
  for (int fd : {saved, slave, master}) close(fd);
  return {width, height};
}

TEST(QueryConsoleSize, GivesWhatTheTerminalSaysEvenZeroRows) {
  EXPECT_EQ(SizeOnATerminal(30, 100), std::make_pair(100, 30));
  // The pager replaces a height below 2 by 24 and says so; it must see the 0.
  EXPECT_EQ(SizeOnATerminal(0, 0), std::make_pair(0, 0));
}

}  // namespace
}  // namespace qz
