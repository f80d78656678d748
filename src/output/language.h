// Choice of the message language: from the environment variable LANG at
// start-up, and from the value of the -lang option while the command line is
// read. Both only decide g_Settings.fGerman; the catalogue reads it.
#pragma once

#include <string_view>

namespace qz {

// LANG rule: true for "german", "de" and "de_de" in any case, false for every
// other value, also an empty one. Only the part before the first '.' or '@'
// counts, so "de_DE.UTF-8" and "de_DE@euro" are German.
bool IsGermanLangVariable(std::wstring_view value);

// -lang rule, on the text that directly follows "lang": one leading ':' or
// '=' is skipped, then true for "german" or "de" in any case and false for
// anything else ("de_de" included).
bool IsGermanLanguageValue(std::wstring_view value);

// Applies the LANG rule to g_Settings.fGerman; leaves it unchanged when LANG
// is not set.
void SelectLanguageFromEnvironment();

}  // namespace qz
