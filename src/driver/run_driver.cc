#include "driver/run_driver.h"

#include <fmt/printf.h>

#include <ctime>

#include "archive/archive_library.h"
#include "archive/archive_record.h"
#include "archive/archive_walk.h"
#include "boot/boot_checks.h"
#include "boot/memory_check.h"
#include "categories/prefix_functions.h"
#include "common/extension_list.h"
#include "common/path_lists.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/temp_files.h"
#include "common/temp_name.h"
#include "common/text_compare.h"
#include "driver/default_extensions.h"
#include "driver/options.h"
#include "driver/run_once.h"
#include "engine/engine.h"
#include "engine/scan_ahead.h"
#include "output/banner.h"
#include "output/catalogue.h"
#include "output/display_name.h"
#include "output/fatal_exit.h"
#include "output/json_report.h"
#include "output/report_file.h"
#include "output/scan_summary.h"
#include "output/user_abort.h"
#include "output/writer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "quarantine/quarantine_ops.h"
#include "scan/parallel_scan.h"
#include "scan/selection.h"
#include "scan/streams.h"
#include "scan/walk.h"

namespace qz {
namespace {

// Looks through the arguments before the banner is printed: quiet mode
// suppresses the banner, and "--version" prints the version alone.
void PreScanArguments(const std::vector<std::wstring>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (IsOptionArgument(arg)) {
      const std::wstring_view rest = std::wstring_view(arg).substr(1);
      if (EqualsNoCase(rest, L"q") || EqualsNoCase(rest, L"quiet")) g_Settings.fQuiet = true;
    }
    if (arg == L"--version") {
      platform::WriteStdout(std::wstring(kProgramVersion) + L"\n");
      platform::ExitProcess(kExitHelpShown);
    }
  }
}

void PrintBanner() {
  platform::WriteStdout(BannerLine() + L"\n");
  platform::WriteStdout(std::wstring(kCopyrightLine) + L"\n");
  platform::WriteStdout(L"\n");
}

// The directory part of the program path, separator included; the current
// directory when the path has none.
std::wstring HomeDirectoryOf(const std::wstring& programPath) {
  const size_t cut = programPath.find_last_of(L"/:");
  if (cut != std::wstring::npos) return programPath.substr(0, cut + 1);
  std::wstring cwd = platform::GetCurrentDirectory().value_or(L"");
  if (cwd.empty() || cwd.back() != L'/') cwd.push_back(L'/');
  return cwd;
}

// A temporary directory that cannot take a file would leave every file that
// needs one unscanned; the run ends before it starts instead. The test is
// the one that counts: a temporary file is created there and removed.
// Names are predictable: a file planted under one is passed over for the next.
void EnsureTempDirectoryUsable() {
  constexpr int kTakenNamesPassedOver = 1000;
  int error = platform::kErrFileExists;
  for (int tries = 0; error == platform::kErrFileExists && tries < kTakenNamesPassedOver; ++tries) {
    std::wstring probe = g_Settings.szTempDir;
    if (MakeTempName(g_Settings.szTempDir.c_str(), &probe) != 0) {
      error = platform::kErrPathNotFound;
      break;
    }
    // Registered before it is created, so that a termination at any moment
    // of its short life removes it as it removes the other temporary files.
    const TempFileRegistration registered(probe);
    platform::File file;
    error = platform::CreateExclusive(probe, 0600, &file);
    if (error == 0) {
      file.Close();
      platform::RemoveFile(probe);
      return;
    }
  }
  platform::WriteStderr(fmt::sprintf(std::wstring_view(MsgText(MSG_TEMP_DIR_UNUSABLE)), kExitInitError,
                                     DisplayName(g_Settings.szTempDir), platform::SystemErrorText(error)));
  platform::ExitProcess(kExitInitError);
}

void FillDriveTable() {
  for (int i = 0; i < kDriveLetters; ++i) {
    g_Run.DriveTypeTable[i] = platform::GetDriveKind(static_cast<char>('A' + i));
    if (g_Run.DriveTypeTable[i] != kDriveNone) g_Run.dwDrivesPresent |= 1u << i;
  }
}

void PrintStartupPaths() {
  platform::WriteStdout(fmt::sprintf(L"program=\"%s\"\r\n", DisplayName(g_Run.szProgramPath)));
  platform::WriteStdout(fmt::sprintf(L"home=\"%s\"\r\n", DisplayName(g_Settings.szHomeDir)));
  platform::WriteStdout(fmt::sprintf(L"tmp=\"%s\"\r\n", DisplayName(g_Settings.szTempDir)));
}

// Names of the drive kinds in the report's drive list; kind 0 is not listed.
constexpr const wchar_t* kDriveKindNames[] = {nullptr,  L"Floppy", L"Harddisk", L"Ramdisk", L"Network",
                                              L"CDROM", L"?",      L"?",        L"?"};

void WriteDriveList() {
  WriteReportF(L"Drives:\r\n");
  for (int i = 0; i < kDriveLetters; ++i) {
    const uint8_t kind = g_Run.DriveTypeTable[i];
    if (kind == kDriveNone) continue;
    WriteReportF(L"%c: %s\r\n", static_cast<wchar_t>(L'A' + i), kDriveKindNames[kind < 9 ? kind : 8]);
  }
  WriteReportF(L"\r\n");
}

void RunListMode() {
  platform::WriteStdout(L"default file extensions:\r\n\n");
  for (const auto& extension : ExtensionList) platform::WriteStdout(fmt::sprintf(L" \"*.%s\"\r\n", extension));
  platform::WriteStdout(L"\r\n\r\nvirus names:\n");
  for (const auto& name : EngineVirusNames()) {
    platform::WriteStdoutBytes(name);
    platform::WriteStdout(L"\n");
  }
}

void WalkTarget(const WalkContext& walk, const std::wstring& path, MessageId message) {
  g_Run.szCurPath = path;
  if (!g_Settings.fQuiet) WritePathLineF(MsgText(message), DisplayName(path));
  fTargetHadOutput = false;
  WalkDirectory(walk, nullptr);
  if (fTargetHadOutput) WriteLine(L"");
}

// The memory and boot record checks; false when a finding in memory or a
// repaired master boot record ends the run before the file scan.
bool RunRecordChecks() {
  if (g_Settings.fMemCheck && CheckMemory()) return false;
  if (g_Settings.fBootCheck && g_Settings.fMbrCheck && CheckMasterBootRecords()) return false;
  if (g_Settings.fBootCheck) CheckSelectedBootRecords();
  return true;
}

void RunScanPhase() {
  if (!RunRecordChecks()) return;
  const int64_t start = platform::WallClockSeconds();
  const bool archives = g_Settings.fArchives && g_Run.fArchiveLibLoaded;
  ParallelScan parallel(ScanWorkersOfRun(), archives ? RecordArchiveWalk : nullptr);
  WalkContext walk;
  walk.parallel = &parallel;
  if (archives) walk.scanArchive = ScanArchiveFile;
  ScanFileList(walk);
  if (!TargetList.empty()) {
    for (const auto& target : TargetList) {
      if (g_Run.fUserAbort) break;
      WalkTarget(walk, target, MSG_CHECKING_LIST);
    }
  } else if (FileList.empty()) {
    WalkTarget(walk, platform::GetCurrentDirectory().value_or(L"."), MSG_CHECKING_CWD);
  }
  parallel.Stop();
  const ElapsedTime elapsed = SplitElapsedTime(start, platform::WallClockSeconds());
  if (g_Settings.fQuaMaintain) FinishQuarantine(g_Settings.szQuaDir, g_Settings.nQuaMode);
  if (g_Run.fUserAbort) WriteLine(MsgText(MSG_SCAN_ABORTED));
  PrintSummary(elapsed.hours, elapsed.minutes, elapsed.seconds);
}

void Shutdown() {
  ShutdownEngine();
  UnloadArchiveLibrary();
  if (g_Settings.fScanStreams) ReleaseStreamFunctions();
  FreeSelList(&SelList);
  ReleasePathLists();
  CloseReportFile();
  if (g_Run.ExitCode == kExitClean && g_Settings.fMacroExitCode && g_Run.fMacroFound) {
    g_Run.ExitCode = kExitMacroFound;
  }
  if (g_Run.ExitCode == kExitClean && g_Run.fScanIncomplete) g_Run.ExitCode = kExitIncompleteScan;
  if (g_Settings.fOnce) RecordRunOnce();
  CloseJsonReport(g_Run.ExitCode);
}

}  // namespace

int RunProgram(const std::vector<std::wstring>& args) {
  platform::IgnoreBrokenPipe();
  const std::wstring invocation = args.empty() ? L"" : args[0];
  g_Run.szProgramPath = platform::GetProgramPath().value_or(invocation);
  if (g_Run.szProgramPath.empty()) FatalExit(kFatalNoProgramPath);
  InitLanguageAndBreak();
  RemoveTempFilesOnTermination();
  g_Run.fStdoutIsConsole = platform::IsStdoutConsole();
  PreScanArguments(args);
  if (!g_Settings.fQuiet) PrintBanner();
  g_Settings.szHomeDir = HomeDirectoryOf(g_Run.szProgramPath);
  g_Settings.szTempDir = platform::GetTempDirectory();
  FillDriveTable();
  if (GetSelList(&SelList) != 0) {
    Shutdown();
    return g_Run.ExitCode;
  }
  ParseOptions(args);
  if (g_Settings.nReportLevel >= 4) PrintStartupPaths();
  EnsureTempDirectoryUsable();
  OpenReportFile(args);
  if (!g_Settings.szJsonReport.empty()) OpenJsonReport(g_Settings.szJsonReport);
  SetReportFilePaths({ReportFileName(), JsonReportFileName()});
  if (g_Settings.fOnce) CheckRunOnce();
  LoadEngine();
  g_Run.fWin9x = false;
  if (g_Settings.fArchives && !LoadArchiveLibrary()) {
    Shutdown();
    return g_Run.ExitCode;
  }
  if (g_Settings.fScanStreams && !ResolveStreamFunctions()) g_Settings.fScanStreams = false;
  if (g_Settings.fDefExt) BuildDefaultExtensions(EngineDefaultExtensions());
  if (!g_Settings.fQuiet) FormatVdfVersionLine();
  WarnIfVdfOutdated(LoadedVdfInfo());
  if (!g_Settings.fQuiet && !ReportFileName().empty()) WriteDriveList();
  if (g_Settings.fInfo) {
    RunListMode();
  } else {
    RunScanPhase();
  }
  Shutdown();
  return g_Run.ExitCode;
}

}  // namespace qz
