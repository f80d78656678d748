#include "boot/memory_check.h"

#include <cstring>
#include <string>

#include "common/run_settings.h"
#include "common/run_state.h"
#include "engine/engine.h"
#include "output/catalogue.h"
#include "output/writer.h"
#include "platform/console.h"
#include "platform/text_encoding.h"

namespace qz {

bool CheckMemory() {
  if (!g_Run.fWin9x) return false;
  if (!g_Settings.fQuiet) WriteConsoleOnly(MsgText(MSG_MEM_CHECK_RUNNING));
  qze::MemoryRequest request;
  std::memset(&request, 0, sizeof request);
  request.wOne = 1;
  request.wZero = 0;
  CallEngine(qze::CmdScanMemory, &request);  // a failing command leaves fFound at 0
  if (request.fFound == 0) {
    if (!g_Settings.fQuiet) WriteLine(MsgText(MSG_MEM_CHECK_CLEAN));
    return false;
  }
  g_Run.ExitCode = kExitFoundInMemory;
  const std::wstring name = platform::DecodeName(
      std::string_view(request.szDetection, strnlen(request.szDetection, sizeof request.szDetection)));
  WriteLineF(MsgText(MSG_MEM_PATTERN_FOUND), name, static_cast<unsigned long>(request.dwAddress));
  platform::WriteStdout(MsgText(MSG_REBOOT_CLEAN));
  return true;
}

}  // namespace qz
