// Errors that make the run impossible (the engine cannot start, the
// program's own file cannot be found): one line on standard error and in the
// report, then the process ends.
#pragma once

#include "output/catalogue.h"
#include "qze/engine_records.h"

namespace qz {

// The causes of a fatal error: the engine's initialisation statuses as it
// answers them, and the program's own causes after them. Any other value
// is an unknown cause.
enum FatalCode : int {
  kFatalDefinitionsCannotOpen = qze::kInitCannotOpen,
  kFatalDefinitionsCannotRead = qze::kInitCannotRead,
  kFatalDefinitionsDestroyed = qze::kInitDestroyed,
  kFatalDefinitionsWrongVersion = qze::kInitWrongVersion,
  kFatalOutOfMemory = qze::kInitOutOfMemory,
  kFatalSelfModified = qze::kInitSelfModified,
  kFatalSelfCheckFailed = qze::kInitSelfCheckFailed,
  kFatalNoProgramPath = 11,  // the path of the program's own file is unknown
};

struct FatalOutcome {
  MessageId message;
  int exitCode;
  bool fBangPrefix;  // "!!! " goes to standard output first
};

// The message and exit code of a fatal error code (a FatalCode or any
// other status of the engine's initialisation).
FatalOutcome FatalOutcomeOf(int code);

// Writes MSG_ERR_CODE with the exit code and message of `code` to standard
// error (also in quiet mode) and as the report's last line, then ends the
// process with that exit code. The report gets no closing empty line.
[[noreturn]] void FatalExit(int code);

}  // namespace qz
