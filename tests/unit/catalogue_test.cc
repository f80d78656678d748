#include "output/catalogue.h"

#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "output/language.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

// Restores the language after each test, so tests do not leak into each other.
class CatalogueTest : public ::testing::Test {
 protected:
  SettingsGuard settings_;

  static std::wstring Text(MessageId id, bool german) {
    g_Settings.fGerman = german;
    return MsgText(id);
  }
};

bool IsDateFormat(int id) { return id == MSG_FMT_DATETIME || id == MSG_FMT_DATE; }

// The argument each printf conversion consumes: length modifier plus a type
// class (d/i signed, o/u/x/X unsigned, c character, s string). nullopt when
// the text holds a '%' that is no valid conversion.
std::optional<std::vector<std::wstring>> PrintfArguments(const std::wstring& text) {
  static const std::wregex kConversion(LR"(%([-+ #0]*)(\d*)(\.\d+)?(hh|h|ll|l)?(.?))");
  std::vector<std::wstring> args;
  for (std::wsregex_iterator it(text.begin(), text.end(), kConversion), end; it != end; ++it) {
    const std::wstring conv = (*it)[5].str();
    if (conv == L"%" && it->length() == 2) continue;
    if (conv.empty()) return std::nullopt;
    const wchar_t c = conv[0];
    std::wstring kind;
    if (c == L'd' || c == L'i') {
      kind = L"d";
    } else if (std::wstring_view(L"ouxX").find(c) != std::wstring_view::npos) {
      kind = L"u";
    } else if (c == L'c' || c == L's') {
      kind = conv;
    } else {
      return std::nullopt;
    }
    args.push_back((*it)[4].str() + kind);
  }
  return args;
}

TEST_F(CatalogueTest, EveryMessageHasBothTextsWithMatchingArguments) {
  for (int i = 0; i < kMessageCount; ++i) {
    const auto id = static_cast<MessageId>(i);
    const std::wstring english = Text(id, false);
    const std::wstring german = Text(id, true);
    EXPECT_FALSE(english.empty()) << "message " << i;
    EXPECT_FALSE(german.empty()) << "message " << i;
    // Every line end is CR LF; a lone CR (moving to the line start) is allowed.
    for (const std::wstring* text : {&english, &german}) {
      for (size_t at = text->find(L'\n'); at != std::wstring::npos; at = text->find(L'\n', at + 1)) {
        EXPECT_TRUE(at > 0 && (*text)[at - 1] == L'\r') << "message " << i;
      }
    }
    if (IsDateFormat(i)) continue;
    const auto englishArgs = PrintfArguments(english);
    const auto germanArgs = PrintfArguments(german);
    ASSERT_TRUE(englishArgs.has_value()) << "message " << i;
    ASSERT_TRUE(germanArgs.has_value()) << "message " << i;
    EXPECT_EQ(*englishArgs, *germanArgs) << "message " << i;
  }
}

TEST_F(CatalogueTest, ConversionCheckCatchesMismatches) {
  EXPECT_EQ(*PrintfArguments(L" %2d.%02d %lu %08lXh %c '%s' 100%%"),
            (std::vector<std::wstring>{L"d", L"d", L"lu", L"lu", L"c", L"s"}));
  EXPECT_NE(*PrintfArguments(L"%d %s"), *PrintfArguments(L"%s %d"));
  EXPECT_FALSE(PrintfArguments(L"at 50%").has_value());
  EXPECT_FALSE(PrintfArguments(L"%y").has_value());
}

TEST_F(CatalogueTest, DateFormatsWriteMonthFirstInEnglishAndDayFirstInGerman) {
  std::tm when{};
  when.tm_year = 2099 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 31;
  when.tm_hour = 23;
  when.tm_min = 5;
  when.tm_sec = 9;
  struct Case {
    MessageId id;
    bool german;
    const wchar_t* expected;
    size_t buffer;  // the buffer the caller formats into, terminator included
  } const cases[] = {
      {MSG_FMT_DATETIME, false, L"12/31/2099 23:05:09", 50},
      {MSG_FMT_DATETIME, true, L"31.12.2099 23:05:09", 50},
      {MSG_FMT_DATE, false, L"12/31/2099", 19},
      {MSG_FMT_DATE, true, L"31.12.2099", 19},
  };
  for (const auto& c : cases) {
    wchar_t out[50] = {};
    const size_t n = std::wcsftime(out, c.buffer, Text(c.id, c.german).c_str(), &when);
    EXPECT_EQ(std::wstring(out, n), c.expected);
  }
}

TEST_F(CatalogueTest, TextFollowsTheLanguageAtTheMomentOfTheCall) {
  g_Settings.fGerman = false;
  EXPECT_STREQ(MsgText(MSG_ALERT), L"ALERT");
  g_Settings.fGerman = true;
  EXPECT_STREQ(MsgText(MSG_ALERT), L"ALARM");
  g_Settings.fGerman = false;
  EXPECT_STREQ(MsgText(MSG_ALERT), L"ALERT");
}

TEST_F(CatalogueTest, TextsAreExactIncludingBlanksLineEndsAndUmlauts) {
  struct Case {
    MessageId id;
    bool german;
    const wchar_t* expected;
  } const cases[] = {
      {MSG_RSP_OPEN_FAILED, false, L" ERROR: cannot open the response file '%s'\r\n"},
      {MSG_RSP_OPEN_FAILED, true, L"Die Responsedatei '%s' kann nicht ge\u00F6ffnet werden.\r\n"},
      {MSG_UNKNOWN_OPTION, false, L"unknown option: '%s'\r\n"},
      {MSG_UNKNOWN_OPTION, true, L" Unbekannter Parameter: '%s'\r\n"},
      {MSG_FILE_DATE_TIME_SIZE, true, L" Datum: %2d.%02d.%04d  Zeit: %02d:%02d:%02d  Gr\u00F6\u00DFe: %lu"},
      {MSG_SUM_TIME, true, L"Ben\u00F6tigte Zeit: %02d:%02d:%02d"},
      {MSG_SUM_DIRS, false, L" directories: %8ld"},
      {MSG_ASK_ABORT, false, L"\r\nDo you really want to abort? [y|N]"},
      {MSG_ARC_NOT_EXTRACTED, false, L"WARNING: archive \"%s\" could not be extracted."},
      {MSG_QUA_MOVED, true, L"Datei wurde in das Quarant\u00E4nverzeichnis verschoben."},
      {MSG_NOT_REPAIRED, false, L" file could not repaired!"},
      {MSG_MBR_CHECKING, true, L"Pr\u00FCfe den Master-Bootsektor von Laufwerk %02Xh:"},
      {MSG_PRESS_ENTER_TO_QUIT, true, L"\rDr\u00FCcken Sie bitte die Return-Taste, um QZCLS zu beenden."},
      {MSG_REBOOT_CLEAN, false,
       L"Reboot your computer from a clean system disk and\r\ncheck the system again.\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.id, c.german), c.expected) << "message " << int(c.id) << " german " << c.german;
  }
}

size_t CountLineEnds(const std::wstring& text) {
  size_t n = 0;
  for (size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2)) ++n;
  return n;
}

TEST_F(CatalogueTest, HelpTextsAreAssembledLineByLine) {
  struct Case {
    MessageId id;
    bool german;
    size_t lineEnds;
    const wchar_t* first;
    const wchar_t* last;
  } const cases[] = {
      {MSG_USAGE, false, 83, L"Usage is: QZCLS [options] [path[\\*.ext]] [*.ext]\r\nwhere options are:\r\n",
       L"\r\n 213: An error occured during initialisation\r\n"},
      {MSG_USAGE, true, 83, L"Aufruf: QZCLS [parameter] [pfad[\\*.ext]] [*.ext]\r\nParameter:\r\n",
       L"\r\n 213: Initialisierungsfehler\r\n"},
      {MSG_USAGE_DEBUG, false, 4, L"\r\ntest/debug options:\r\n",
       L"\r\n -d2 ............. use only if instructed to do so by our hotline!\r\n"},
      {MSG_USAGE_DEBUG, true, 4, L"\r\nTest/Debug Parameter:\r\n",
       L"\r\n -d2 ............. Nur auf Nachfrage unserer Hotline verwenden!\r\n"},
      {MSG_USAGE_EXAMPLES, false, 5, L"\r\nexamples:\r\n", L"\r\n    QZCLS C:\\ D:\\ -s -e"},
      {MSG_USAGE_EXAMPLES, true, 5, L"\r\nBeispiele:\r\n", L"\r\n    QZCLS C:\\ D:\\ -s"},
  };
  for (const auto& c : cases) {
    const std::wstring text = Text(c.id, c.german);
    EXPECT_EQ(CountLineEnds(text), c.lineEnds) << "message " << int(c.id);
    EXPECT_TRUE(text.starts_with(c.first)) << "message " << int(c.id);
    EXPECT_TRUE(text.ends_with(c.last)) << "message " << int(c.id);
  }
  // The empty line in front of the return codes, and a German umlaut line.
  EXPECT_NE(Text(MSG_USAGE, false).find(L"\r\n\r\nlist of return codes:\r\n"), std::wstring::npos);
  EXPECT_NE(Text(MSG_USAGE, true).find(L"\r\n -del ............ L\u00F6scht betroffene Dateien\r\n"),
            std::wstring::npos);
}

// fmt::sprintf takes the format as a string view (a bare wchar_t pointer does
// not deduce its character type).
std::wstring_view Format(MessageId id) { return MsgText(id); }

TEST_F(CatalogueTest, TextsFormatWithWideArguments) {
  g_Settings.fGerman = true;
  EXPECT_EQ(fmt::sprintf(Format(MSG_RSP_OPEN_FAILED), std::wstring(L"a\u00E4.rsp")),
            L"Die Responsedatei 'a\u00E4.rsp' kann nicht ge\u00F6ffnet werden.\r\n");
  EXPECT_EQ(fmt::sprintf(Format(MSG_SECTOR_VIRUS_CODE), 0x80, 1, 0, 1, std::wstring(L"Stoned")),
            L"Der Bootsektor (hd=0x80, h=1, t=0, s=1) enth\u00E4lt Code des Virus Stoned");
  g_Settings.fGerman = false;
  EXPECT_EQ(fmt::sprintf(Format(MSG_VDF_VERSION), 7, 6, 0, 59, 12, std::wstring(L"01/02/2024")),
            L"VDF version: 7.6.0.59 - FUP(12), created 01/02/2024\r\n");
  EXPECT_EQ(fmt::sprintf(Format(MSG_BOOT_CHECKING), L'C'), L"checking the boot record of drive C:");
  EXPECT_EQ(fmt::sprintf(Format(MSG_FILE_DATE_TIME_SIZE), 5, 3, 2001, 9, 7, 0, uint32_t{4000000000}),
            L" Date:  5.03.2001  Time: 09:07:00  Size: 4000000000");
  EXPECT_EQ(fmt::sprintf(Format(MSG_MEM_PATTERN_FOUND), std::wstring(L"X"), 0xC800ul),
            L"\r\na detection pattern of 'X' was found at address 0000C800h\r\n");
}

TEST(LanguageRules, LangVariable) {
  struct Case {
    const wchar_t* value;
    bool german;
  } const cases[] = {
      {L"german", true},   {L"German", true},       {L"DE", true},          {L"de", true},
      {L"de_de", true},    {L"DE_de", true},        {L"de_DE.UTF-8", true}, {L"de_DE@euro", true},
      {L"de.UTF-8", true}, {L"en_US.UTF-8", false}, {L"", false},           {L"fr", false},
      {L"de-DE", false},   {L"deutsch", false},     {L"en", false},         {L"C", false},
      {L".UTF-8", false},  {L"de_DE_x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsGermanLangVariable(c.value), c.german) << c.value;
}

TEST(LanguageRules, LangOptionValue) {
  struct Case {
    const wchar_t* value;
    bool german;
  } const cases[] = {
      {L"de", true},     {L"DE", true},      {L"=DE", true},   {L":german", true}, {L"=GERMAN", true},
      {L"de_de", false}, {L"=de_de", false}, {L"", false},     {L"=", false},      {L":EN", false},
      {L"fr", false},    {L"==de", false},   {L":=de", false}, {L"de ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsGermanLanguageValue(c.value), c.german) << c.value;
}

// Sets LANG for one test and puts the previous state back.
class LangEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("LANG")) saved_ = old;
  }
  void TearDown() override {
    if (saved_)
      setenv("LANG", saved_->c_str(), 1);
    else
      unsetenv("LANG");
  }

 private:
  SettingsGuard settings_;
  std::optional<std::string> saved_;
};

TEST_F(LangEnvironment, SetVariableDecidesUnsetVariableLeavesTheLanguage) {
  g_Settings.fGerman = false;
  setenv("LANG", "de_DE.UTF-8", 1);
  SelectLanguageFromEnvironment();
  EXPECT_TRUE(g_Settings.fGerman);
  unsetenv("LANG");
  SelectLanguageFromEnvironment();
  EXPECT_TRUE(g_Settings.fGerman);
  setenv("LANG", "", 1);
  SelectLanguageFromEnvironment();
  EXPECT_FALSE(g_Settings.fGerman);
}

}  // namespace
}  // namespace qz
