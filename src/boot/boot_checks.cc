#include "boot/boot_checks.h"

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <cstring>
#include <string>

#include "boot/unknown_boot_record.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/scan_counters.h"
#include "engine/engine.h"
#include "output/catalogue.h"
#include "output/json_report.h"
#include "output/progress_line.h"
#include "output/writer.h"
#include "platform/console.h"
#include "platform/terminal.h"
#include "platform/text_encoding.h"

namespace qz {
namespace {

std::wstring DetectionName(const qze::BootRequest& r) {
  return platform::DecodeName(std::string_view(r.szDetection, strnlen(r.szDetection, sizeof r.szDetection)));
}

// The question in the terminal; only the language's yes letter is yes.
bool AskRemoveVirus() {
  platform::KeyboardNoEcho keyboard;
  ShowProgress(MsgText(MSG_ASK_REMOVE_VIRUS));
  platform::FlushStdout();
  int key = keyboard.ReadKey();
  if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
  return key == (g_Settings.fGerman ? 'J' : 'Y');
}

void ReportRecordStatus(const qze::BootRequest& r, bool withOriginalPattern) {
  switch (r.wStatus) {
    case qze::kBootStatusCannotRead: WriteObjectLineF(JsonLineType::kError, MSG_ERR_READ_RECORD, r.wOsError); break;
    case qze::kBootStatusCannotWrite:
      WriteObjectLineF(JsonLineType::kError, MSG_ERR_WRITE_RECORD, r.wOsError);
      break;
    case qze::kBootStatusBadOriginalPattern:
      if (withOriginalPattern) WriteObjectLine(JsonLineType::kError, MSG_ERR_ORIG_PATTERN);
      break;
    default: break;
  }
}

void ReportRecordWarnings(const qze::BootRequest& r) {
  if (r.dwWarnings & qze::kBootWarnNotBootRecord) WriteObjectLine(JsonLineType::kWarning, MSG_WARN_NOT_BOOT_RECORD);
  if (r.dwWarnings & qze::kBootWarnNoBootPattern) WriteObjectLine(JsonLineType::kWarning, MSG_WARN_NO_BOOT_PATTERN);
}

void WriteMbrVirusLine(const qze::BootRequest& r, int drive, const std::wstring& name) {
  if (r.bHead == 0 && r.wTrack == 0 && r.bSector == 1) {
    WriteLineF(MsgText(r.wIsCode ? MSG_MBR_VIRUS_CODE : MSG_MBR_VIRUS_PATTERN), name);
  } else {
    WriteLineF(MsgText(r.wIsCode ? MSG_SECTOR_VIRUS_CODE : MSG_SECTOR_VIRUS_PATTERN), drive, r.bHead, r.wTrack,
               r.bSector, name);
  }
}

// The JSON report names a hard disk as the console's sector line does
// ("hd:0x80"), the drive of a boot record by its letter ("A:").
void SetJsonRecordObject(int drive) {
  SetJsonObject(drive >= 0x80 ? fmt::sprintf(L"hd:0x%02X", drive)
                              : fmt::sprintf(L"%c:", static_cast<wchar_t>(L'A' + drive)));
}

}  // namespace

bool CheckMasterBootRecords() {
  uint8_t count = 0;
  CallEngine(qze::CmdHardDiskCount, &count);
  bool repaired = false;
  for (int n = 0; n < count; ++n) repaired = CheckMasterBootRecord(n) || repaired;
  if (!repaired) return false;
  platform::WriteStdout(MsgText(MSG_BOOT_REPAIRED_REBOOT));
  platform::WriteStdout(MsgText(MSG_REBOOT_CLEAN));
  platform::WriteStdout(MsgText(MSG_PRESS_ENTER_TO_QUIT));
  platform::FlushStdout();
  platform::ReadStdinChar();
  return true;
}

bool CheckMasterBootRecord(int n) {
  const int drive = 0x80 + n;
  bool repaired = false;
  for (;;) {  // again after each repair, so the repaired record is checked anew
    if (!g_Settings.fQuiet) WriteLineF(MsgText(MSG_MBR_CHECKING), drive);
    fFileHadOutput = false;
    SetJsonRecordObject(drive);
    qze::BootRequest request;
    std::memset(&request, 0, sizeof request);
    request.wDrive = static_cast<uint16_t>(drive);
    CallEngine(qze::CmdCheckBoot, &request);
    bool again = false;
    if (request.fFound) {
      const std::wstring name = DetectionName(request);
      if (g_Settings.fQuiet) WriteLineF(MsgText(MSG_MBR_CHECKING), drive);
      ++g_Counters.nAlerts;
      g_Run.ExitCode = kExitFound;
      WriteMbrVirusLine(request, drive, name);
      WriteJsonFinding(name, L"boot", L"a virus in the master boot record", false);
      if (request.wRepairable) {
        if (request.dwWarnings & qze::kBootWarnPartitionsDiffer) {
          WriteObjectLine(JsonLineType::kWarning, MSG_WARN_PARTITION_DIFF);
        }
        if (g_Run.fStdoutIsConsole) {
          if (AskRemoveVirus()) {
            platform::WriteStdout(L"\n");
            CallEngine(qze::CmdRepairBoot, &request);
            if (request.wStatus == 0) {
              WriteLine(MsgText(MSG_REPAIRED));
              repaired = again = true;
            }
          } else {
            platform::WriteStdout(L"\n");
            WriteLine(MsgText(MSG_REPAIR_CANCELLED));
          }
        }
      }
    }
    if (again) continue;
    ReportRecordStatus(request, true);
    ReportRecordWarnings(request);
    if (request.wStatus != qze::kBootStatusCannotRead) ReportBootClass(request);
    if (fFileHadOutput) WriteLine(L"");
    return repaired;
  }
}

void CheckBootRecord(int drive) {
  qze::BootRequest request;
  std::memset(&request, 0, sizeof request);
  const wchar_t letter = static_cast<wchar_t>(L'A' + drive);
  if (!g_Settings.fQuiet) WriteLineF(MsgText(MSG_BOOT_CHECKING), letter);
  fFileHadOutput = false;
  SetJsonRecordObject(drive);
  request.wDrive = static_cast<uint16_t>(drive);
  CallEngine(qze::CmdCheckBoot, &request);
  if (request.fFound) {
    if (g_Settings.fQuiet) WriteLineF(MsgText(MSG_BOOT_CHECKING), letter);
    g_Run.ExitCode = kExitFound;
    const std::wstring name = DetectionName(request);
    WriteLineF(MsgText(request.wIsCode ? MSG_BOOT_VIRUS_CODE : MSG_BOOT_VIRUS_PATTERN), name);
    WriteJsonFinding(name, L"boot", L"a virus in the boot record", false);
    ++g_Counters.nAlerts;
    if (request.wRepairable) {
      if (request.dwWarnings & qze::kBootWarnParameterBlocksDiffer) {
        WriteObjectLine(JsonLineType::kWarning, MSG_WARN_BPB_DIFF);
      }
      if (g_Run.fStdoutIsConsole) {
        if (AskRemoveVirus()) {
          CallEngine(qze::CmdRepairBoot, &request);
          platform::WriteStdout(L"\n");
          if (request.wStatus == 0) WriteLine(MsgText(MSG_REPAIRED));
        } else {
          platform::WriteStdout(L"\n");
        }
      }
    }
  }
  ReportRecordStatus(request, false);
  ReportRecordWarnings(request);
  ReportBootClass(request);
  if (fFileHadOutput) WriteLine(L"");
}

void CheckSelectedBootRecords() {
  // Without marked drives the current drive's record is meant; paths here
  // have no drive letter, so the current directory lies on no such drive.
  for (int drive = 0; drive < 26; ++drive) {
    if (g_Settings.aBootDrives[drive]) CheckBootRecord(drive);
  }
}

void ReportBootClass(const qze::BootRequest& request) {
  switch (request.dwClass & 3) {
    case qze::kBootClassUnknown:
      WriteObjectLine(JsonLineType::kInfo, MSG_BOOT_UNKNOWN);
      if (g_Settings.fWriteUnknownBoot) StoreUnknownBootRecord(request);
      break;
    case qze::kBootClassKnownCode:
      if (g_Settings.nReportLevel >= 4) WriteObjectLine(JsonLineType::kInfo, MSG_BOOT_KNOWN_CODE);
      break;
    case qze::kBootClassConstant:
      if (g_Settings.nReportLevel >= 4) WriteObjectLine(JsonLineType::kInfo, MSG_BOOT_CONSTANT);
      break;
    default: break;
  }
}

}  // namespace qz
