#include "output/user_abort.h"

#include <csignal>
#include <string>

#include "common/run_settings.h"
#include "common/run_state.h"
#include "output/catalogue.h"
#include "output/language.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace qz {
namespace {

// Written by the signal handler, read and cleared by CheckUserAbort. A break
// before the first check (during start-up) stays pending until then.
volatile std::sig_atomic_t fBreakPending = 0;

int ToUpperAscii(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

}  // namespace

void OnBreakSignal(int signal) {
  if (!g_Settings.fIgnoreBreak) fBreakPending = 1;
  platform::InstallSignalHandler(signal, OnBreakSignal);
}

int InitLanguageAndBreak() {
  platform::InstallSignalHandler(platform::kSignalInterrupt, OnBreakSignal);
  platform::InstallSignalHandler(platform::kSignalBreak, OnBreakSignal);
  SelectLanguageFromEnvironment();
  return 0;
}

int CheckUserAbort() {
  if (!fBreakPending) return 0;
  if (!g_Settings.fAskOnBreak) {
    g_Run.fUserAbort = true;
    return 1;
  }
  fBreakPending = 0;
  const int yes = g_Settings.fGerman ? 'J' : 'Y';
  platform::KeyboardNoEcho keyboard;
  for (;;) {
    // What is already on standard output comes before the question.
    platform::FlushStdout();
    platform::WriteStderr(MsgText(MSG_ASK_ABORT));
    const int key = keyboard.ReadKey();
    // Without a terminal (or at the end of its input) the answer is no.
    if (key < 0) return 0;
    const int upper = ToUpperAscii(key);
    if (upper == yes) {
      platform::WriteStdout(std::wstring(1, static_cast<wchar_t>(upper)));
      platform::FlushStdout();
      platform::WriteStderr(L"\r\n");
      platform::WriteStdout(L"fUserAbort==TRUE");
      g_Run.fUserAbort = true;
      return 1;
    }
    if (upper == 'N') return 0;
  }
}

}  // namespace qz
