// Splitting a detection name into prefix, own name and suffix, and describing
// it with the matching row of the category table.
#include <cwchar>
#include <string>
#include <string_view>

#include "categories/category_table.h"
#include "categories/prefix_functions.h"
#include "categories/wide_buffer.h"

namespace qz {
namespace {

void UpperAscii(std::wstring* text) {
  for (wchar_t& c : *text) {
    if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
  }
}

const CategoryEntry* FindExactRow(std::wstring_view key) {
  return FindCategoryRow([&](const CategoryEntry& r) { return key == r.pszKey; });
}

const wchar_t* ChooseFormat(const CategoryEntry& row, uint16_t variant) {
  const CategoryEntry& fallback = CategoryTable[0];
  if (variant != 0) {
    if (!IsNoText(row.pszCodeText)) return row.pszCodeText;
    if (!IsNoText(row.pszPatternText)) return row.pszPatternText;
    return fallback.pszCodeText;
  }
  if (!IsNoText(row.pszPatternText)) return row.pszPatternText;
  if (!IsNoText(row.pszCodeText)) return row.pszCodeText;
  return fallback.pszPatternText;
}

// The format with its first "%s" replaced by the argument.
std::wstring Substitute(std::wstring_view format, std::wstring_view argument) {
  size_t at = format.find(L"%s");
  if (at == std::wstring_view::npos) return std::wstring(format);
  std::wstring out(format.substr(0, at));
  out += argument;
  out += format.substr(at + 2);
  return out;
}

// Names of the published signature collections carry no prefix; those of
// potentially unwanted programs read "PUA.<platform>.<category>.<name>".
// Their category word picks the selectable row that fits, an application of
// dubious origin (APPL) when none does; every other name takes the default
// row.
std::wstring CategoryKeyOfUnprefixedName(std::wstring_view name) {
  constexpr std::wstring_view kPua = L"PUA.";
  if (name.size() < kPua.size() || !EqualsIgnoreCase(std::wstring(name.substr(0, kPua.size())).c_str(), L"PUA.")) {
    return L"nv";
  }
  struct Word {
    const wchar_t* category;
    const wchar_t* key;
  };
  static constexpr Word kWords[] = {{L"Adware", L"ADSPY"}, {L"Spyware", L"ADSPY"}, {L"Dialer", L"DIAL"},
                                    {L"Joke", L"JOKE"},    {L"Game", L"GAME"},     {L"Packer", L"PCK"},
                                    {L"Packed", L"PCK"}};
  const std::wstring_view rest = name.substr(kPua.size());
  const size_t dot = rest.find(L'.');
  if (dot != std::wstring_view::npos) {
    const std::wstring category(rest.substr(dot + 1, rest.find(L'.', dot + 1) - dot - 1));
    for (const Word& w : kWords) {
      if (EqualsIgnoreCase(category.c_str(), w.category)) return w.key;
    }
  }
  return L"APPL";
}

}  // namespace
}  // namespace qz

extern "C" {

int32_t GetPrefixEx(const wchar_t* name, uint16_t variant, uint32_t options, wchar_t* prefix, wchar_t* display,
                    wchar_t* description, wchar_t* suffix, uint32_t* flags) {
  using namespace qz;
  if (name == nullptr || prefix == nullptr || display == nullptr || description == nullptr || flags == nullptr ||
      name[0] == L'\0') {
    return -1;
  }
  description[0] = L'\0';
  display[0] = L'\0';
  prefix[0] = L'\0';
  if (suffix != nullptr) suffix[0] = L'\0';
  *flags = 0;

  // Split: prefix before the first "/", suffix from the first "@" of the rest.
  std::wstring copy(std::wstring_view(name).substr(0, kDetectionNameChars - 1));
  std::wstring key;
  std::wstring rest = copy;
  size_t slash = copy.find(L'/');
  if (slash != std::wstring::npos) {
    key = copy.substr(0, slash);
    UpperAscii(&key);
    *flags |= kPrefixFlagHasPrefix;
    rest = copy.substr(slash + 1);
  }
  size_t at = rest.find(L'@');
  if (at != std::wstring::npos) {
    std::wstring tail_text = rest.substr(at);
    UpperAscii(&tail_text);
    if (suffix != nullptr) CopyToBuffer(suffix, kSuffixChars, tail_text);
    if (tail_text.find(L'R') != std::wstring::npos) *flags |= kPrefixFlagSuffixR;
    if (tail_text.find(L'S') != std::wstring::npos) *flags |= kPrefixFlagSuffixS;
    if (tail_text.find(L'M') != std::wstring::npos) *flags |= kPrefixFlagSuffixM;
    if (tail_text.find(L'C') != std::wstring::npos) *flags |= kPrefixFlagSuffixC;
    rest.resize(at);
  }
  bool has_prefix = !key.empty();
  if (!has_prefix) key = CategoryKeyOfUnprefixedName(rest);
  CopyToBuffer(prefix, kPrefixChars, key);

  std::wstring head, tail;
  size_t hyphen = key.find(L'-');
  if (hyphen != std::wstring::npos) {
    head = key.substr(0, hyphen);
    tail = key.substr(hyphen + 1);
    *flags |= kPrefixFlagHyphen;
  }

  const CategoryEntry* row = FindExactRow(key);
  if (row == nullptr && !head.empty()) row = FindExactRow(head);
  if (row == nullptr) row = &CategoryTable[0];

  const wchar_t* format = ChooseFormat(*row, variant);

  std::wstring shown;
  std::wstring_view long_name = ViewOf(row->pszLongName);
  if ((options & kPrefixOptionLongName) == 0 || long_name.empty()) {
    shown = has_prefix ? key + L"/" + rest : rest;
  } else if (tail.empty()) {
    shown = std::wstring(long_name) + L"/" + rest;
  } else if (!rest.empty()) {
    shown = std::wstring(long_name) + L"." + rest;
  } else {
    shown = std::wstring(long_name);
  }
  shown = std::wstring_view(shown).substr(0, kDisplayNameChars - 1);
  CopyToBuffer(display, kDisplayNameChars, shown);
  CopyToBuffer(description, kPrefixDescriptionChars, Substitute(format, shown));
  return 0;
}

int32_t GetPrefix(const wchar_t* name, uint16_t variant, wchar_t* prefix, wchar_t* display, wchar_t* description,
                  uint32_t* flags) {
  return GetPrefixEx(name, variant, 0, prefix, display, description, nullptr, flags);
}

int32_t SetPrefixQua(const wchar_t* name, uint16_t variant, wchar_t* text) {
  if (name == nullptr || text == nullptr) return -1;
  std::wstring out(name);
  out += L'|';
  out += std::to_wstring(variant);
  qz::CopyToBuffer(text, qz::kQuaTextChars, out);
  return 0;
}

int32_t GetPrefixQua(const wchar_t* text, wchar_t* prefix, wchar_t* display, wchar_t* description,
                     uint32_t* flags) {
  if (text == nullptr) return 1;
  std::wstring copy(std::wstring_view(text).substr(0, qz::kQuaTextChars - 1));
  size_t bar = copy.rfind(L'|');
  if (bar == std::wstring::npos) return 1;
  wchar_t digit = copy[bar + 1];  // the terminator when "|" is last
  copy.resize(bar);
  if (digit < L'0' || digit > L'9') return 1;
  return GetPrefix(copy.c_str(), static_cast<uint16_t>(digit - L'0'), prefix, display, description, flags);
}

}  // extern "C"
