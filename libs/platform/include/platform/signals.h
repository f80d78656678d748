// The break keys: Ctrl-C is SIGINT, Ctrl-Break is SIGQUIT (Ctrl-\).
#pragma once

namespace qz::platform {

extern const int kSignalInterrupt;
extern const int kSignalBreak;
// The signals that end a run from outside: a time-out or a service manager
// (SIGTERM), the terminal going away (SIGHUP).
extern const int kSignalTerminate;
extern const int kSignalHangUp;

// Installs `handler` for `signal`. Interrupted system calls are restarted, so
// a break never makes a read or write of the program fail. Safe to call from
// inside the handler.
void InstallSignalHandler(int signal, void (*handler)(int));

// A write to a closed pipe then fails like any failing write (EPIPE)
// instead of ending the process: a reader that stops early (`| head`) must
// not cost the run its report, its run-once date or its exit code.
void IgnoreBrokenPipe();

}  // namespace qz::platform
