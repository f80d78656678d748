#include "output/fatal_exit.h"

#include <fmt/printf.h>

#include <string>

#include "common/run_state.h"
#include "output/json_report.h"
#include "output/writer.h"
#include "platform/console.h"
#include "platform/process.h"

namespace qz {
namespace {

struct FatalRow {
  int code;
  FatalOutcome outcome;
};

constexpr FatalRow kFatalTable[] = {
    {kFatalDefinitionsCannotOpen, {MSG_VDF_CANNOT_OPEN, kExitDefinitions, false}},
    {kFatalDefinitionsCannotRead, {MSG_VDF_CANNOT_READ, kExitDefinitions, false}},
    {kFatalDefinitionsDestroyed, {MSG_VDF_DESTROYED, kExitDefinitions, false}},
    {kFatalDefinitionsWrongVersion, {MSG_VDF_WRONG_VERSION, kExitDefinitions, false}},
    {kFatalOutOfMemory, {MSG_NO_MEMORY, kExitNoMemory, false}},
    {kFatalSelfModified, {MSG_SELF_MODIFIED, kExitProgramFile, true}},
    {kFatalSelfCheckFailed, {MSG_SELF_CHECK_FAILED, kExitProgramFile, false}},
    {kFatalNoProgramPath, {MSG_SELF_MODIFIED, kExitProgramFile, false}},
};

constexpr FatalOutcome kUnknownCause = {MSG_ERR_UNKNOWN_CAUSE, kExitInitError, false};

}  // namespace

FatalOutcome FatalOutcomeOf(int code) {
  for (const FatalRow& row : kFatalTable) {
    if (row.code == code) return row.outcome;
  }
  return kUnknownCause;
}

void FatalExit(int code) {
  const FatalOutcome outcome = FatalOutcomeOf(code);
  if (outcome.fBangPrefix) {
    platform::WriteStdout(L"!!! ");
    platform::FlushStdout();
  }
  const std::wstring line =
      fmt::sprintf(std::wstring_view(MsgText(MSG_ERR_CODE)), outcome.exitCode, MsgText(outcome.message));
  platform::WriteStderr(line);
  WriteReport(line);
  CloseJsonReport(outcome.exitCode);
  platform::ExitProcess(outcome.exitCode);
}

}  // namespace qz
