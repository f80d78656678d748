// The eleven category functions that the executable exports by name (see
// exports.list), so that modules loaded into the process classify detection
// names the same way the program does. All strings are zero-terminated wide
// strings; "out" arguments are caller buffers of the sizes below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

constexpr size_t kSelKeyChars = 32;           // key, including the terminator
constexpr size_t kSelShortNameChars = 64;     // display name, including the terminator
constexpr size_t kSelDescriptionChars = 256;  // explanation, including the terminator

// One node of a selection list: table order, one heap block per node.
struct SelListEntry {
  SelListEntry* pNext;
  wchar_t szKey[kSelKeyChars];
  wchar_t szShortName[kSelShortNameChars];
  wchar_t szDescription[kSelDescriptionChars];
  int32_t fActive;  // non-zero: findings with this prefix are reported
};

// The program's own selection list (head), built at start-up.
extern SelListEntry* SelList;

// Caller buffer sizes of the prefix functions, including the terminator.
constexpr size_t kDetectionNameChars = 64;
constexpr size_t kPrefixChars = 64;
constexpr size_t kDisplayNameChars = 64;
constexpr size_t kSuffixChars = 64;
constexpr size_t kPrefixDescriptionChars = 256;
constexpr size_t kQuaTextChars = 64;

// Prefix flags of GetPrefix/GetPrefixEx.
constexpr uint32_t kPrefixFlagHasPrefix = 0x01;
constexpr uint32_t kPrefixFlagHyphen = 0x02;
constexpr uint32_t kPrefixFlagSuffixR = 0x10;
constexpr uint32_t kPrefixFlagSuffixS = 0x20;
constexpr uint32_t kPrefixFlagSuffixM = 0x40;
constexpr uint32_t kPrefixFlagSuffixC = 0x80;

// GetPrefixEx option: display names use the row's long name.
constexpr uint32_t kPrefixOptionLongName = 0x01;

}  // namespace qz

extern "C" {

// Builds a fresh list of the selectable rows (a list in *head is freed
// first); 0, or -1 with *head null when memory runs out.
int32_t GetSelList(qz::SelListEntry** head);
// Frees every node and sets *head to null; 0.
int32_t FreeSelList(qz::SelListEntry** head);
// Sets fActive of the first node with the key (any case) and returns that
// node; null when no node has it.
qz::SelListEntry* SetPrefixActive(qz::SelListEntry* head, const wchar_t* key, int32_t active);
// 1 when findings with the prefix are reported, 0 when not.
int32_t IsPrefixActive(const qz::SelListEntry* head, const wchar_t* prefix);
// Changes nSelection of the selectable row with the key (any case): 0, or -1.
int32_t SetPrefixSelectionFlag(const wchar_t* key, int32_t selection);
// Category name of the prefix (not to be freed), or null.
const wchar_t* GetPrefixCategory(const wchar_t* prefix);
// 1 for "HEURISTIC", "HEUR", "HEUR-DBLEXT" and "PCK" in any case, else 0.
int32_t IsPrefixHeuristic(const wchar_t* prefix);
// GetPrefixEx with options 0 and no suffix buffer.
int32_t GetPrefix(const wchar_t* name, uint16_t variant, wchar_t* prefix, wchar_t* display, wchar_t* description,
                  uint32_t* flags);
// Splits a detection name and describes it: 0, or -1 for a null or empty
// name or a null prefix, display, description or flags argument.
int32_t GetPrefixEx(const wchar_t* name, uint16_t variant, uint32_t options, wchar_t* prefix, wchar_t* display,
                    wchar_t* description, wchar_t* suffix, uint32_t* flags);
// Writes "name|variant" (at most 63 characters, terminated); 0.
int32_t SetPrefixQua(const wchar_t* name, uint16_t variant, wchar_t* text);
// GetPrefix on a text written by SetPrefixQua; 1 when it has no "|" followed
// by a digit.
int32_t GetPrefixQua(const wchar_t* text, wchar_t* prefix, wchar_t* display, wchar_t* description, uint32_t* flags);

}  // extern "C"
