#include "scan/selection.h"

#include <gtest/gtest.h>

#include "common/extension_list.h"
#include "common/run_settings.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

TEST(MatchMask, WildcardsAndEndMarks) {
  struct Case {
    const wchar_t* mask;
    const wchar_t* extension;
    bool match;
  };
  const Case cases[] = {
      {L"DO?", L"DOC", true},    {L"DO?", L"dot", true}, {L"DO?", L"DO", true},  {L"DO?", L"DOCX", false},
      {L"HTM", L"HTML", false},  {L"HTM", L"htm", true}, {L"P?T", L"P", false},  {L"P?T", L"PPT", true},
      {L"*", L"anything", true}, {L"E*", L"EXE", true},  {L"EXE", L"EX", false}, {L"", L"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchMask(c.mask, c.extension), c.match) << c.mask << " " << c.extension;
}

TEST(IsSelected, ExtensionsNamesWithoutDotsAndTheReportFiles) {
  SettingsGuard settings;
  g_Settings = RunSettings();
  ExtensionList = {L"DO?", L"EXE"};
  SetReportFilePaths({L"/data/QZCLS.LOG", L"/data/r.jsonl"});
  EXPECT_FALSE(IsSelected(L"/data/QZCLS.LOG", L"QZCLS.LOG"));  // even with every file selected
  EXPECT_FALSE(IsSelected(L"/data/r.jsonl", L"r.jsonl"));
  EXPECT_TRUE(IsSelected(L"/data/other.log", L"other.log"));
  SetReportFilePaths({L"", L"/data/r.jsonl"});  // no report file: an archive member is still selected
  EXPECT_TRUE(IsSelected(L"", L"member.com"));
  EXPECT_TRUE(IsSelected(L"/data/QZCLS.LOG", L"QZCLS.LOG"));
  g_Settings.fAllFiles = false;
  EXPECT_TRUE(IsSelected(L"/d/x.DO", L"x.DO"));
  EXPECT_TRUE(IsSelected(L"/d/name.", L"name."));
  EXPECT_FALSE(IsSelected(L"/d/README", L"README"));
  ExtensionList.push_back(L"README");
  EXPECT_TRUE(IsSelected(L"/d/README", L"README"));
  EXPECT_FALSE(IsSelected(L"/d/a.txt", L"a.txt"));
  SetReportFilePaths({});
  ExtensionList.clear();
}

}  // namespace
}  // namespace qz
