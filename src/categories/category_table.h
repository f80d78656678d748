// The built-in table of detection-name prefixes: long name, category,
// description formats and, for the selectable unwanted-program types, display
// name, explanation and default selection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

struct CategoryEntry {
  const wchar_t* pszKey;          // the prefix; "nv" for the default row
  const wchar_t* pszLongName;     // may be empty
  int32_t nCategory;              // index into CategoryNames; -1 for the end row
  const wchar_t* pszCodeText;     // "%s" format, or "WAMM" for none
  const wchar_t* pszPatternText;  // "%s" format, or "WAMM" for none
  const wchar_t* pszShortName;    // selectable rows only, else null
  const wchar_t* pszDescription;  // selectable rows only, else null
  int32_t nSelection;             // 0 no, 1 on, 2 off by default, 255 switched off
};

constexpr size_t kCategoryRows = 91;  // rows 0..90, row 90 is the end row
constexpr size_t kMaxSearchRows = 200;
constexpr int32_t kSelectionOn = 1;
constexpr int32_t kSelectionOff = 2;
constexpr int32_t kSelectionSwitchedOff = 255;

// Process-wide; only nSelection is ever changed (SetPrefixSelectionFlag).
extern CategoryEntry CategoryTable[kCategoryRows];

constexpr size_t kCategoryNameCount = 19;
extern const wchar_t* const CategoryNames[kCategoryNameCount];

// True for the "@@@END@@@" row that ends every search.
bool IsEndRow(const CategoryEntry& row);
// True when a text field holds "WAMM" (any case): the row has no such text.
bool IsNoText(const wchar_t* text);
// Equality of two wide strings, ignoring the case of the letters a..z.
bool EqualsIgnoreCase(const wchar_t* a, const wchar_t* b);

// Visits the table from row 0 up to (not including) the end row, at most
// kMaxSearchRows rows; returns the first row for which match() is true.
template <typename Match>
CategoryEntry* FindCategoryRow(Match match) {
  for (size_t i = 0; i < kCategoryRows && i < kMaxSearchRows; ++i) {
    CategoryEntry& row = CategoryTable[i];
    if (IsEndRow(row)) return nullptr;
    if (match(row)) return &row;
  }
  return nullptr;
}

}  // namespace qz
