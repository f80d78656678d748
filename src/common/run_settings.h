// The run's settings, formed by the option parser and read by every subsystem.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qz {

// Drive letters A: to Z:.
constexpr int kDriveLetters = 26;

// One record per run (g_Settings). Fields and defaults follow the option
// table; after option parsing only the run driver changes it.
struct RunSettings {
  bool fAllFiles = true;
  bool fDefExt = false;
  bool fDefaultSelection = true;
  bool fSubDirs = false;
  bool fArchives = false;
  bool fScanPacked = true;
  bool fScanFiles = true;
  bool fScanStreams = true;
  int nHeuristic = 0;  // 0 not given, 1 low, 2 medium, 3 high
  bool fVerbose = false;
  bool fRepair = false;
  bool fDelete = false;
  bool fRename = false;
  bool fDelXm = false;
  bool fMacroNoHeur = false;
  bool fMacroDelDoc = false;
  bool fMacroDelAll = false;
  bool fMacroExitCode = false;
  int nQuaMode = 0;  // 0 none, 1 move, 2 copy, 3 restore, 4 delete
  std::wstring szQuaDir;
  bool fQuaMaintain = false;
  bool fMemCheck = true;
  bool fBootCheck = true;
  bool fMbrCheck = true;
  bool fWriteUnknownBoot = false;
  std::array<bool, kDriveLetters> aBootDrives{};
  bool fQuiet = false;
  bool fGerman = false;
  uint8_t nReportLevel = 1;
  int nReportMode = 0;  // ReportMode
  std::wstring szReportFile;
  std::wstring szJsonReport;  // -json<file>: the JSON Lines report; empty for none
  bool fSingleLine = false;
  bool fFlushReport = false;
  bool fAccessTest = false;
  uint8_t nEngineDebug = 0;
  bool fOnce = false;
  std::wstring szIniFile;
  std::wstring szTempDir;  // always ends in '/'
  std::wstring szHomeDir;
  bool fInfo = false;
  bool fAskOnBreak = true;
  bool fIgnoreBreak = false;
};

extern RunSettings g_Settings;

// Quarantine modes of nQuaMode.
enum QuaMode : int { kQuaNone = 0, kQuaMove = 1, kQuaCopy = 2, kQuaRestore = 3, kQuaDelete = 4 };

// Report file modes of nReportMode.
enum ReportMode : int { kReportNone = 0, kReportOverwrite = 1, kReportAppend = 2 };

}  // namespace qz
