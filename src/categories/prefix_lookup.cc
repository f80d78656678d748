// Table look-ups of a bare prefix: its category, whether it is heuristic, and
// switching a selectable row's default.
#include <cwchar>
#include <initializer_list>

#include "categories/category_table.h"
#include "categories/prefix_functions.h"

extern "C" {

int32_t SetPrefixSelectionFlag(const wchar_t* key, int32_t selection) {
  if (key == nullptr) return -1;
  qz::CategoryEntry* row = qz::FindCategoryRow(
      [&](const qz::CategoryEntry& r) { return r.nSelection != 0 && qz::EqualsIgnoreCase(r.pszKey, key); });
  if (row == nullptr) return -1;
  row->nSelection = selection;
  return 0;
}

const wchar_t* GetPrefixCategory(const wchar_t* prefix) {
  if (prefix == nullptr) return nullptr;
  const qz::CategoryEntry* row =
      qz::FindCategoryRow([&](const qz::CategoryEntry& r) { return qz::EqualsIgnoreCase(r.pszKey, prefix); });
  if (row == nullptr || row->nCategory < 0 || static_cast<size_t>(row->nCategory) >= qz::kCategoryNameCount) {
    return nullptr;
  }
  return qz::CategoryNames[row->nCategory];
}

int32_t IsPrefixHeuristic(const wchar_t* prefix) {
  if (prefix == nullptr) return 0;
  for (const wchar_t* key : {L"HEURISTIC", L"HEUR", L"HEUR-DBLEXT", L"PCK"}) {
    if (qz::EqualsIgnoreCase(prefix, key)) return 1;
  }
  return 0;
}

}  // extern "C"
