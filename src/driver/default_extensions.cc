#include "driver/default_extensions.h"

#include "common/extension_list.h"
#include "common/run_settings.h"
#include "platform/text_encoding.h"
#include "scan/selection.h"

namespace qz {
namespace {

// Used when the engine offers no list of its own.
constexpr const wchar_t* kBuiltInExtensions[] = {
    L"APP",  L"BIN", L"COM", L"DLL", L"DO?", L"XL?", L"EXE", L"HLP", L"HTM",
    L"HTML", L"MDB", L"OV?", L"P?T", L"PRG", L"SCR", L"SYS", L"VB?", L"VXD",
};

constexpr size_t kMaxEngineExtensionLength = 15;

}  // namespace

void AddExtensionUnlessCovered(std::wstring_view extension) {
  if (!IsSelected(g_Settings.szTempDir, extension)) AddExtension(extension);
}

void BuildDefaultExtensions(const std::vector<EngineExtension>& engineList) {
  if (!engineList.empty()) {
    for (const auto& entry : engineList) {
      if (entry.bytes.size() > kMaxEngineExtensionLength) continue;
      AddExtensionUnlessCovered(platform::DecodeName(entry.bytes));
    }
    return;
  }
  for (const wchar_t* extension : kBuiltInExtensions) AddExtensionUnlessCovered(extension);
}

}  // namespace qz
