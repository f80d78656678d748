// Which files are scanned: the extension list and masks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// True when a file of this full path and name is to be scanned. The run's
// report files (see SetReportFilePaths) never are.
bool IsSelected(std::wstring_view fullPath, std::wstring_view name);
// True when one extension-list mask accepts the extension: '?' matches any
// one character or the end, '*' the rest, letters without regard to case.
bool MatchMask(std::wstring_view mask, std::wstring_view extension);
// The full paths of the run's open report files (the report file and the
// JSON report; an empty one is a report the run does not keep), excluded
// from every scan.
void SetReportFilePaths(std::vector<std::wstring> fullPaths);

}  // namespace qz
