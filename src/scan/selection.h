// Which files are scanned: the extension list and masks.
#pragma once

#include <string>
#include <string_view>

namespace qz {

// True when a file of this full path and name is to be scanned. The report
// file (see SetReportFilePath) never is.
bool IsSelected(std::wstring_view fullPath, std::wstring_view name);
// True when one extension-list mask accepts the extension: '?' matches any
// one character or the end, '*' the rest, letters without regard to case.
bool MatchMask(std::wstring_view mask, std::wstring_view extension);
// The full path of the open report file, excluded from every scan.
void SetReportFilePath(std::wstring fullPath);

}  // namespace qz
