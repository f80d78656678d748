#include "common/path_lists.h"

#include "common/boot_drives.h"

namespace qz {

std::vector<std::wstring> TargetList;
std::vector<std::wstring> FileList;

void AddTarget(const std::wstring& path) {
  TargetList.push_back(path);
  SetBootDriveOfPath(path);
}

void AddFile(const std::wstring& path) { FileList.push_back(path); }

void ReleasePathLists() {
  TargetList.clear();
  TargetList.shrink_to_fit();
  FileList.clear();
  FileList.shrink_to_fit();
}

}  // namespace qz
