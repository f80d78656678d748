#include "output/language.h"

#include "common/run_settings.h"
#include "common/text_compare.h"
#include "platform/process.h"

namespace qz {

bool IsGermanLangVariable(std::wstring_view value) {
  // POSIX locale names carry a codeset and a modifier after the language.
  value = value.substr(0, value.find_first_of(L".@"));
  return EqualsNoCase(value, L"german") || EqualsNoCase(value, L"de") || EqualsNoCase(value, L"de_de");
}

bool IsGermanLanguageValue(std::wstring_view value) {
  if (value.starts_with(L':') || value.starts_with(L'=')) value.remove_prefix(1);
  return EqualsNoCase(value, L"german") || EqualsNoCase(value, L"de");
}

void SelectLanguageFromEnvironment() {
  if (const auto lang = platform::GetEnv("LANG")) g_Settings.fGerman = IsGermanLangVariable(*lang);
}

}  // namespace qz
