#include "output/user_abort.h"

#include <gtest/gtest.h>

#include <csignal>

#include "common/run_settings.h"
#include "common/run_state.h"

namespace qz {
namespace {

// A break stays pending for the rest of the process, so each case runs in a
// child process of its own.
TEST(UserAbortDeathTest, BreakKeysNeverEndTheProcess) {
  // -nobreak: the keys are ignored.
  EXPECT_EXIT(
      {
        InitLanguageAndBreak();
        g_Settings.fIgnoreBreak = true;
        std::raise(SIGINT);
        std::raise(SIGQUIT);
        std::raise(SIGINT);
        std::_Exit(CheckUserAbort() == 0 && !g_Run.fUserAbort ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // -noctrlc: the next check aborts without a question, and keeps aborting.
  for (int signal : {SIGINT, SIGQUIT}) {
    EXPECT_EXIT(
        {
          InitLanguageAndBreak();
          g_Settings.fAskOnBreak = false;
          std::raise(signal);
          std::raise(signal);
          const bool aborted = CheckUserAbort() == 1 && g_Run.fUserAbort;
          std::_Exit(aborted && CheckUserAbort() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
  // Without a break nothing is asked.
  EXPECT_EQ(CheckUserAbort(), 0);
}

}  // namespace
}  // namespace qz
