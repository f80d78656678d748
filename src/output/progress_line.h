// The console's progress line and spinner line: their texts, and the
// operations that write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

// Width of the progress line.
constexpr size_t kProgressWidth = 78;
// The longest path text of the spinner line.
constexpr size_t kSpinnerTextWidth = 76;

// "\r", the first 78 characters of `text` padded with blanks to 78, "\r".
std::wstring ProgressLineText(std::wstring_view text);

// What the spinner shows after its mark: the path, or path and member, cut
// to at most 76 characters ("/.." marks a cut-off member).
std::wstring SpinnerDisplayText(std::wstring_view path, const wchar_t* member);

// 79 blanks, CR, the mark of `step` (0..3 of "-\|/"), a blank, the display
// text and CR.
std::wstring SpinnerLineText(std::wstring_view display, uint16_t step);

// Overwrites the console's progress line (78 characters between CRs).
void ShowProgress(std::wstring_view text);
// The rotating mark with a path (and member), for archive members and for
// findings that are not reported. member may be null.
void ShowSpinner(const wchar_t* path, const wchar_t* member);

}  // namespace qz
