#include "scan/selection.h"

#include <algorithm>
#include <vector>

#include "common/extension_list.h"
#include "common/run_settings.h"
#include "common/text_compare.h"

namespace qz {
namespace {

std::vector<std::wstring> g_ReportFilePaths;

}  // namespace

void SetReportFilePaths(std::vector<std::wstring> fullPaths) {
  // An empty name is a report the run does not keep; the archive walk asks
  // with an empty path, which must not match it.
  std::erase(fullPaths, std::wstring());
  g_ReportFilePaths = std::move(fullPaths);
}

bool IsSelected(std::wstring_view fullPath, std::wstring_view name) {
  // Names on this system are case-sensitive, so the report files are compared exactly.
  if (std::ranges::find(g_ReportFilePaths, fullPath) != g_ReportFilePaths.end()) return false;
  if (g_Settings.fAllFiles) return true;
  const size_t dot = name.find_last_of(L'.');
  const std::wstring_view extension = dot == std::wstring_view::npos ? name : name.substr(dot + 1);
  if (extension.empty()) return true;
  for (const auto& mask : ExtensionList) {
    if (MatchMask(mask, extension)) return true;
  }
  return false;
}

bool MatchMask(std::wstring_view mask, std::wstring_view extension) {
  // Both texts end in an end mark (0) that takes part in the comparison.
  for (size_t i = 0;; ++i) {
    const wchar_t m = i < mask.size() ? mask[i] : 0;
    const wchar_t e = i < extension.size() ? extension[i] : 0;
    if (m == L'*') return true;
    if (m != L'?' && AsciiUpper(m) != AsciiUpper(e)) return false;
    if (m == 0) return true;
  }
}

}  // namespace qz
