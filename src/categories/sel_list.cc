// The selection list of unwanted-program types: building, freeing, switching
// entries and asking whether a prefix is selected.
#include "categories/sel_list.h"

#include <cstdlib>

#include "categories/category_table.h"
#include "categories/wide_buffer.h"

namespace qz {

SelListEntry* SelList = nullptr;

int32_t GetSelListWith(SelListEntry** head, SelNodeAllocator allocate) {
  if (head == nullptr) return -1;
  if (*head != nullptr) FreeSelList(head);
  SelListEntry** tail = head;
  bool out_of_memory = false;
  FindCategoryRow([&](const CategoryEntry& row) {
    if (row.nSelection != kSelectionOn && row.nSelection != kSelectionOff) return false;
    auto* node = static_cast<SelListEntry*>(allocate(1, sizeof(SelListEntry)));
    if (node == nullptr) {
      out_of_memory = true;
      return true;  // stops the walk
    }
    CopyToBuffer(node->szKey, kSelKeyChars, ViewOf(row.pszKey));
    node->fActive = (row.nSelection % 2 == 1) ? 1 : 0;
    CopyToBuffer(node->szShortName, kSelShortNameChars, ViewOf(row.pszShortName));
    CopyToBuffer(node->szDescription, kSelDescriptionChars, ViewOf(row.pszDescription));
    *tail = node;
    tail = &node->pNext;
    return false;
  });
  if (out_of_memory) {
    FreeSelList(head);
    return -1;
  }
  return 0;
}

}  // namespace qz

extern "C" {

int32_t GetSelList(qz::SelListEntry** head) { return qz::GetSelListWith(head, &std::calloc); }

int32_t FreeSelList(qz::SelListEntry** head) {
  if (head == nullptr) return 0;
  qz::SelListEntry* node = *head;
  while (node != nullptr) {
    qz::SelListEntry* next = node->pNext;
    std::free(node);
    node = next;
  }
  *head = nullptr;
  return 0;
}

qz::SelListEntry* SetPrefixActive(qz::SelListEntry* head, const wchar_t* key, int32_t active) {
  for (qz::SelListEntry* node = head; node != nullptr; node = node->pNext) {
    if (qz::EqualsIgnoreCase(node->szKey, key)) {
      node->fActive = active;
      return node;
    }
  }
  return nullptr;
}

int32_t IsPrefixActive(const qz::SelListEntry* head, const wchar_t* prefix) {
  if (prefix == nullptr) return 1;
  for (const qz::SelListEntry* node = head; node != nullptr; node = node->pNext) {
    if (qz::EqualsIgnoreCase(node->szKey, prefix)) return node->fActive;
  }
  const qz::CategoryEntry* row =
      qz::FindCategoryRow([&](const qz::CategoryEntry& r) { return qz::EqualsIgnoreCase(r.pszKey, prefix); });
  if (row != nullptr) return row->nSelection == qz::kSelectionSwitchedOff ? 0 : 1;
  return 1;
}

}  // extern "C"
