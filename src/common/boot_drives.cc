#include "common/boot_drives.h"

#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/text_compare.h"

namespace qz {
namespace {

// The drive index of "X:...", or -1.
int DriveOfPath(std::wstring_view path) {
  if (path.size() < 2 || path[1] != L':') return -1;
  const wchar_t letter = AsciiUpper(path[0]);
  if (letter < L'A' || letter > L'Z') return -1;
  return letter - L'A';
}

}  // namespace

bool IsBootCheckKind(unsigned char kind) { return kind == kDriveFloppy || kind == kDriveHardDisk; }

void MarkBootDriveOfPath(std::wstring_view path) {
  const int drive = DriveOfPath(path);
  if (drive >= 0 && IsBootCheckKind(g_Run.DriveTypeTable[drive])) g_Settings.aBootDrives[drive] = true;
}

void SetBootDriveOfPath(std::wstring_view path) {
  const int drive = DriveOfPath(path);
  if (drive >= 0) g_Settings.aBootDrives[drive] = IsBootCheckKind(g_Run.DriveTypeTable[drive]);
}

}  // namespace qz
