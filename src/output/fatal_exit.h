// Errors that make the run impossible (the engine cannot start, the
// program's own file cannot be found): one line on standard error and in the
// report, then the process ends.
#pragma once

#include "output/catalogue.h"

namespace qz {

struct FatalOutcome {
  MessageId message;
  int exitCode;
  bool fBangPrefix;  // "!!! " goes to standard output first
};

// The message and exit code of a fatal error code.
FatalOutcome FatalOutcomeOf(int code);

// Writes MSG_ERR_CODE with the exit code and message of `code` to standard
// error (also in quiet mode) and as the report's last line, then ends the
// process with that exit code. The report gets no closing empty line.
[[noreturn]] void FatalExit(int code);

}  // namespace qz
