#include "platform/signals.h"

#include <csignal>

namespace qz::platform {

const int kSignalInterrupt = SIGINT;
const int kSignalBreak = SIGQUIT;
const int kSignalTerminate = SIGTERM;
const int kSignalHangUp = SIGHUP;

void InstallSignalHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace qz::platform
