#include "output/language.h"

#include <algorithm>

#include "driver/run_settings.h"
#include "platform/process.h"

namespace qz {
namespace {

wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; }

// Language keywords are ASCII; only ASCII letters fold.
bool EqualsIgnoringCase(std::wstring_view text, std::wstring_view lowerKeyword) {
  return std::ranges::equal(text, lowerKeyword,
                            [](wchar_t a, wchar_t b) { return FoldAscii(a) == b; });
}

}  // namespace

bool IsGermanLangVariable(std::wstring_view value) {
  // POSIX locale names carry a codeset and a modifier after the language.
  value = value.substr(0, value.find_first_of(L".@"));
  return EqualsIgnoringCase(value, L"german") || EqualsIgnoringCase(value, L"de") ||
         EqualsIgnoringCase(value, L"de_de");
}

bool IsGermanLanguageValue(std::wstring_view value) {
  if (value.starts_with(L':') || value.starts_with(L'=')) value.remove_prefix(1);
  return EqualsIgnoringCase(value, L"german") || EqualsIgnoringCase(value, L"de");
}

void SelectLanguageFromEnvironment() {
  if (const auto lang = platform::GetEnv("LANG")) g_Settings.fGerman = IsGermanLangVariable(*lang);
}

}  // namespace qz
