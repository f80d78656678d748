#include "common/path_lists.h"

#include "common/boot_drives.h"

namespace qz {

std::vector<std::wstring> TargetList;
std::vector<std::wstring> FileList;

namespace {

void AppendLimited(std::vector<std::wstring>* list, const std::wstring& path) {
  if (list->size() < kMaxListEntries) list->push_back(path);
}

}  // namespace

void AddTarget(const std::wstring& path) {
  AppendLimited(&TargetList, path);
  SetBootDriveOfPath(path);
}

void AddFile(const std::wstring& path) { AppendLimited(&FileList, path); }

void ReleasePathLists() {
  TargetList.clear();
  TargetList.shrink_to_fit();
  FileList.clear();
  FileList.shrink_to_fit();
}

}  // namespace qz
