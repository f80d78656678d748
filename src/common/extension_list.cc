#include "common/extension_list.h"

#include "common/run_settings.h"
#include "common/text_compare.h"

namespace qz {

std::vector<std::wstring> ExtensionList;

void AddExtension(std::wstring_view extension) {
  if (extension == L"*") {
    g_Settings.fAllFiles = true;
    return;
  }
  for (const auto& existing : ExtensionList) {
    if (EqualsNoCase(existing, extension)) return;
  }
  ExtensionList.emplace_back(extension);
}

}  // namespace qz
