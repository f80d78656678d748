// The texts of the console's progress line and spinner line. ShowProgress and
// ShowSpinner (writer.h) write them.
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

}  // namespace qz
