#include "driver/path_lists.h"

#include "driver/boot_drives.h"
#include "driver/extension_list.h"
#include "driver/run_settings.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace qz {

std::vector<std::wstring> TargetList;
std::vector<std::wstring> FileList;

namespace {

void AppendLimited(std::vector<std::wstring>* list, const std::wstring& path) {
  if (list->size() < kMaxListEntries) list->push_back(path);
}

// Applies a mask ("dir/*.ext", "*", "*.*") to the selection and cuts it off
// the path. Returns false when nothing of the path is left.
bool TakeMask(std::wstring* text) {
  const size_t star = text->find(L'*');
  if (star == std::wstring::npos) return true;
  if (star + 1 < text->size() && (*text)[star + 1] == L'.') {
    AddExtensionUnlessCovered(std::wstring_view(*text).substr(star + 2));
  } else {
    AddExtension(L"*");
  }
  text->resize(star);
  if (text->empty()) return false;
  // "dir/*.exe" leaves "dir"; "/*.exe" leaves the root with its separator.
  if (text->size() > 1 && text->back() == L'/') text->pop_back();
  return true;
}

}  // namespace

void AddTarget(const std::wstring& path) {
  AppendLimited(&TargetList, path);
  SetBootDriveOfPath(path);
}

void AddFile(const std::wstring& path) { AppendLimited(&FileList, path); }

bool AddPathArg(std::wstring_view argument) {
  if (argument.empty()) return true;
  // Names are case-sensitive here, so the path keeps its letters.
  std::wstring text(argument);
  MarkBootDriveOfPath(text);
  if (!TakeMask(&text)) return true;
  const auto cwd = platform::GetCurrentDirectory();
  if (!cwd && text[0] != L'/') return false;
  std::wstring full = platform::MakeFullPath(text, cwd.value_or(L"/"));
  if (full.size() > 1 && full.back() == L'/') full.pop_back();
  if (full == L"/") {
    AddTarget(full);
    return true;
  }
  uint32_t attributes = 0;
  platform::EntryKind kind;
  if (platform::GetFileAttributes(full, &attributes, &kind) != 0) return false;
  switch (kind) {
    case platform::EntryKind::kFile:
      AddFile(full);
      return true;
    case platform::EntryKind::kDirectory:
      AddTarget(full);
      return true;
    case platform::EntryKind::kOther:
      return false;
  }
  return false;
}

void ReleasePathLists() {
  TargetList.clear();
  TargetList.shrink_to_fit();
  FileList.clear();
  FileList.shrink_to_fit();
}

}  // namespace qz
