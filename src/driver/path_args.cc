#include "driver/path_args.h"

#include "common/boot_drives.h"
#include "common/extension_list.h"
#include "common/path_lists.h"
#include "driver/default_extensions.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace qz {
namespace {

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
    case platform::EntryKind::kFile: AddFile(full); return true;
    case platform::EntryKind::kDirectory: AddTarget(full); return true;
    case platform::EntryKind::kOther: return false;
  }
  return false;
}

}  // namespace qz
