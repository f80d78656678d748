// Run state owned by the run driver and read by the other subsystems.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/run_settings.h"

namespace qz {

// Exit codes of the program.
enum ExitCodes : int {
  kExitClean = 0,
  kExitFound = 1,
  kExitFoundInMemory = 2,
  kExitSuspicious = 3,
  kExitHelpShown = 100,
  kExitMacroFound = 101,
  kExitAlreadyRanToday = 102,
  // Nothing was found, but not everything could be scanned.
  kExitIncompleteScan = 103,
  kExitNoMemory = 200,
  kExitResponseOpen = 201,
  kExitResponseRecursive = 202,
  kExitBadOption = 203,
  kExitInvalidPath = 204,
  kExitReportFile = 205,
  kExitLibraryLoad = 210,
  kExitProgramFile = 211,
  kExitDefinitions = 212,
  kExitInitError = 213,
};

// Drive kind codes of DriveTypeTable; 0 is no drive.
enum DriveKind : uint8_t {
  kDriveNone = 0,
  kDriveFloppy = 1,
  kDriveHardDisk = 2,
  kDriveRamDisk = 3,
  kDriveNetwork = 4,
  kDriveCdRom = 5,
};

struct RunState {
  std::wstring szProgramPath;
  bool fStdoutIsConsole = false;
  bool fWin9x = false;
  std::array<uint8_t, kDriveLetters> DriveTypeTable{};  // DriveKind
  uint32_t dwDrivesPresent = 0;
  int ExitCode = kExitClean;
  bool fUserAbort = false;
  bool fMacroFound = false;
  bool fArchiveLibLoaded = false;
  // Some object could not be scanned (not opened, not read whole, not
  // extracted, not emulated, too deep): a run without a finding then ends
  // with kExitIncompleteScan instead of reporting clean.
  bool fScanIncomplete = false;
  // The directory the walk is in; each level appends its subdirectory and
  // cuts it off again.
  std::wstring szCurPath;
};

extern RunState g_Run;

}  // namespace qz
