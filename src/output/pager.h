// The help display: the three help texts through a pager that waits for a
// key whenever a screen is full.
#pragma once

#include <string_view>

namespace qz {

// The help texts through the pager; withDebug adds the test and debug block.
void ShowHelp(bool withDebug);
// Writes a multi-line text, pausing every `height` lines (-1: no paging).
void PageText(std::wstring_view text, int height, int* counter);
// The console's width and height; 80 x 25 when it cannot be asked.
void QueryConsoleSize(int* width, int* height);

}  // namespace qz
