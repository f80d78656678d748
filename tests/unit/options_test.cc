#include "driver/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "categories/prefix_functions.h"
#include "common/extension_list.h"
#include "common/path_lists.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "driver/default_extensions.h"
#include "driver/response_file.h"
#include "platform/text_encoding.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Settings = RunSettings();
    g_Settings.szTempDir = L"/tmp/";
    ExtensionList.clear();
    ReleasePathLists();
    ASSERT_EQ(GetSelList(&SelList), 0);
  }
  void TearDown() override { FreeSelList(&SelList); }

  static void Parse(std::vector<std::wstring> args) {
    args.insert(args.begin(), L"qzcls");
    ParseOptions(args);
  }
  static bool Active(const wchar_t* key) { return IsPrefixActive(SelList, key) == 1; }

 private:
  SettingsGuard settings_;
};

struct AcceptedCase {
  std::vector<std::wstring> args;
  std::function<bool()> holds;
  const char* what;
};

TEST_F(OptionsTest, AcceptedOptionsSetTheirFields) {
  const RunSettings& s = g_Settings;
  const AcceptedCase cases[] = {
      {{L"-sub"}, [&] { return s.fSubDirs; }, "-sub is -s"},
      {{L"/S"}, [&] { return s.fSubDirs; }, "slash and capital"},
      {{L"-sx"}, [&] { return s.fSubDirs; }, "rest after S ignored"},
      {{L"-edit"}, [&] { return s.fRepair; }, "-edit is -e"},
      {{L"-pwhatever"}, [&] { return true; }, "-p accepted"},
      {{L"-dA"}, [&] { return !s.fScanFiles && s.fScanStreams; }, "-dA"},
      {{L"-dB"}, [&] { return !s.fScanStreams; }, "-dB"},
      {{L"-d1", L"-d2"}, [&] { return s.fFlushReport && s.fAccessTest; }, "-d1 -d2"},
      {{L"-d5", L"-d6", L"-d7", L"-d8", L"-d9"}, [&] { return s.nEngineDebug == 0x1F; }, "debug bits"},
      {{L"-d8x"}, [&] { return s.nEngineDebug == 0x02; }, "characters after the second ignored"},
      {{L"-NOMEM", L"-noboot", L"-nombr", L"-nobreak"},
       [&] { return !s.fMemCheck && !s.fBootCheck && !s.fMbrCheck && s.fIgnoreBreak; },
       "N words"},
      {{L"-noboot", L"-mbr"}, [&] { return s.fBootCheck && s.fMbrCheck; }, "-mbr after -noboot"},
      {{L"-heuristic=2"}, [&] { return s.nHeuristic == 2; }, "heuristic ="},
      {{L"-heuristic:3"}, [&] { return s.nHeuristic == 3; }, "heuristic :"},
      {{L"-HEURISTIC1"}, [&] { return s.nHeuristic == 1; }, "heuristic joined"},
      {{L"-lang=DE"}, [&] { return s.fGerman; }, "lang DE"},
      {{L"-langGerman"}, [&] { return s.fGerman; }, "lang German"},
      {{L"-lang=de", L"-lang"}, [&] { return !s.fGerman; }, "empty lang is English"},
      {{L"-lang=de", L"-lang=fr"}, [&] { return !s.fGerman; }, "lang fr"},
      {{L"-lang:de_de"}, [&] { return !s.fGerman; }, "de_de only for the environment"},
      {{L"-defext"}, [&] { return s.fDefExt && !s.fAllFiles && !s.fDefaultSelection; }, "defext"},
      {{L"-defext", L"-allfiles"},
       [&] { return !s.fDefExt && s.fAllFiles && !s.fDefaultSelection; },
       "allfiles last"},
      {{L"-ra", L"-rfLOG"},
       [&] { return s.nReportMode == kReportAppend && s.szReportFile == L"LOG"; },
       "-ra keeps append"},
      {{L"-rfLOG", L"-ra"}, [&] { return s.nReportMode == kReportAppend; }, "-ra after -rf"},
      {{L"-rfLOG"}, [&] { return s.nReportMode == kReportOverwrite; }, "-rf overwrites by default"},
      {{L"-ra", L"-ro"}, [&] { return s.nReportMode == kReportOverwrite; }, "-ro after -ra"},
      {{L"-r3", L"-RS"}, [&] { return s.nReportLevel == 3 && s.fSingleLine; }, "report letters"},
      {{L"-tmp/var/tmp"}, [&] { return s.szTempDir == L"/var/tmp/"; }, "tmp gets a separator"},
      {{L"-tmp=/x/"}, [&] { return s.szTempDir == L"/x/"; }, "tmp ="},
      {{L"-x"}, [&] { return s.szHomeDir.empty(); }, "-x empty"},
      {{L"-x/opt/qz"}, [&] { return s.szHomeDir == L"/opt/qz/"; }, "-x gets a separator"},
      {{L"-if/etc/q.ini"}, [&] { return s.szIniFile == L"/etc/q.ini"; }, "-if"},
      {{L"-z"}, [&] { return s.fArchives && ExtensionList == std::vector<std::wstring>{L"zip"}; }, "-z adds zip"},
      {{L"-delxm"}, [&] { return s.fDelete && s.fDelXm; }, "delxm"},
      {{L"-del", L"-ren", L"-info", L"-nopack", L"-wub", L"-once", L"-noctrlc", L"-quiet"},
       [&] {
         return s.fDelete && s.fRename && s.fInfo && !s.fScanPacked && s.fWriteUnknownBoot && s.fOnce &&
                !s.fAskOnBreak && s.fQuiet;
       },
       "whole keywords"},
      {{L"-dmnoheur", L"-dmdel", L"-dmdas", L"-dmse"},
       [&] { return s.fMacroNoHeur && s.fMacroDelDoc && s.fMacroDelAll && s.fMacroExitCode; },
       "macro options"},
      {{L"-with-dial"}, [] { return Active(L"DIAL"); }, "with dial"},
      {{L"-with-JOKE"}, [] { return Active(L"JOKE"); }, "with in capitals"},
      {{L"-without-adspy"}, [] { return !Active(L"ADSPY"); }, "without"},
      {{L"-alltypes", L"-without-joke"},
       [] { return Active(L"APPL") && Active(L"GAME") && Active(L"SPR") && !Active(L"JOKE"); },
       "alltypes"},
      {{L"-qua-moveto", L"/tmp"}, [&] { return s.nQuaMode == kQuaMove && s.szQuaDir == L"/tmp/"; }, "moveto"},
      {{L"-qua-copy", L"/tmp/"}, [&] { return s.nQuaMode == kQuaCopy && s.szQuaDir == L"/tmp/"; }, "copy"},
      {{L"-qua-restore", L"/tmp"},
       [&] { return s.nQuaMode == kQuaRestore && s.fQuaMaintain && s.szQuaDir == L"/tmp"; },
       "restore"},
  };
  for (const auto& c : cases) {
    SetUp();
    Parse(c.args);
    EXPECT_TRUE(c.holds()) << c.what;
  }
}

TEST_F(OptionsTest, UnknownOptionsEndWith203) {
  const std::vector<std::vector<std::wstring>> cases = {
      {L"-da"},
      {L"-d"},
      {L"-d3"},
      {L"-nomemory"},
      {L"-n"},
      {L"-heuristic"},
      {L"-heuristic4"},
      {L"-heuristic=12"},
      {L"-with-heur-dblext"},
      {L"-without-heur-dblext"},
      {L"-with-nothing"},
      {L"-with-"},
      {L"-qua-move"},
      {L"-qua-move", L"/nonexistent/dir"},
      {L"-qua-park", L"/tmp"},
      {L"-tmp"},
      {L"-tmp="},
      {L"-tmp" + std::wstring(299, L'a')},
      {L"-r5"},
      {L"-rx"},
      {L"-k"},
      {L"--"},
      {L"-json"},
      {L"-json="},
      {L"--version-not"},
      {L"-" + std::wstring(300, L's')},
  };
  for (const auto& args : cases) {
    EXPECT_EXIT(Parse(args), ::testing::ExitedWithCode(203), "") << platform::EncodeName(args[0]);
  }
}

TEST_F(OptionsTest, SlashStartsAnOptionOnlyWhenItCannotBeAPath) {
  EXPECT_TRUE(IsOptionArgument(L"-s"));
  EXPECT_TRUE(IsOptionArgument(L"/QUIET"));
  EXPECT_FALSE(IsOptionArgument(L"/tmp"));          // exists
  EXPECT_FALSE(IsOptionArgument(L"/no/such/dir"));  // holds a further separator
  EXPECT_FALSE(IsOptionArgument(L"/"));
  EXPECT_FALSE(IsOptionArgument(L"/*.exe"));
  EXPECT_FALSE(IsOptionArgument(L"relative"));
}

TEST_F(OptionsTest, MasksSelectExtensionsOnlyAfterDefext) {
  Parse({L"/tmp/*.COM"});
  EXPECT_TRUE(g_Settings.fAllFiles);
  EXPECT_TRUE(ExtensionList.empty());
  EXPECT_EQ(TargetList, std::vector<std::wstring>{L"/tmp"});

  SetUp();
  Parse({L"-defext", L"/tmp/*.COM", L"*.D?C", L"*.com"});
  EXPECT_EQ(ExtensionList, (std::vector<std::wstring>{L"COM", L"D?C"}));
  EXPECT_EQ(TargetList, (std::vector<std::wstring>{L"/tmp"}));

  SetUp();
  Parse({L"-defext", L"*"});
  EXPECT_TRUE(g_Settings.fAllFiles);
  EXPECT_TRUE(TargetList.empty() && FileList.empty());

  SetUp();
  Parse({L"/*.exe"});
  EXPECT_EQ(TargetList, std::vector<std::wstring>{L"/"});
}

TEST_F(OptionsTest, DefaultExtensionsSkipWhatIsCovered) {
  g_Settings.fAllFiles = false;
  AddExtension(L"exe");
  AddExtension(L"DOC");
  BuildDefaultExtensions({});
  const std::vector<std::wstring> expected = {L"exe", L"DOC", L"APP", L"BIN",  L"COM", L"DLL", L"DO?",
                                              L"XL?", L"HLP", L"HTM", L"HTML", L"MDB", L"OV?", L"P?T",
                                              L"PRG", L"SCR", L"SYS", L"VB?",  L"VXD"};
  EXPECT_EQ(ExtensionList, expected);

  ExtensionList.clear();
  BuildDefaultExtensions({{"TXT"}, {std::string(16, 'L')}, {"txt"}, {"\xC3\xA4"}});
  EXPECT_EQ(ExtensionList, (std::vector<std::wstring>{L"TXT", L"\u00E4"}));
}

TEST_F(OptionsTest, PathListsKeepEveryEntryInOrder) {
  for (int i = 0; i < 85; ++i) AddTarget(L"/t" + std::to_wstring(i));
  ASSERT_EQ(TargetList.size(), 85u);
  EXPECT_EQ(TargetList[78], L"/t78");
  EXPECT_EQ(TargetList.back(), L"/t84");
}

// A drive table as a system with drive letters has it: A: floppy, C: hard
// disk, E: network, F: CD-ROM. Drive roots that become targets mark their
// drive for the boot check when it is a floppy or a hard disk.
TEST_F(OptionsTest, DriveOptionsFollowTheDriveKinds) {
  const RunState saved = g_Run;
  g_Run.DriveTypeTable = {};
  g_Run.DriveTypeTable[0] = kDriveFloppy;
  g_Run.DriveTypeTable[2] = kDriveHardDisk;
  g_Run.DriveTypeTable[4] = kDriveNetwork;
  g_Run.DriveTypeTable[5] = kDriveCdRom;
  g_Run.dwDrivesPresent = 0b110101;
  const struct {
    const wchar_t* option;
    std::vector<std::wstring> targets;
    std::vector<int> bootDrives;
  } cases[] = {
      {L"-alldrives", {L"A:/", L"C:/", L"E:/", L"F:/"}, {0, 2}},
      {L"-allhard", {L"C:/"}, {2}},
      {L"-allremote", {L"E:/"}, {}},
      {L"-allboot", {}, {0, 2}},
  };
  for (const auto& c : cases) {
    SetUp();
    Parse({c.option});
    std::vector<int> marked;
    for (int i = 0; i < kDriveLetters; ++i) {
      if (g_Settings.aBootDrives[i]) marked.push_back(i);
    }
    EXPECT_EQ(TargetList, c.targets) << platform::EncodeName(c.option);
    EXPECT_EQ(marked, c.bootDrives) << platform::EncodeName(c.option);
    EXPECT_EQ(g_Settings.fSubDirs, !c.targets.empty()) << platform::EncodeName(c.option);
  }
  g_Run = saved;
}

TEST(ResponseText, LinesAreCleanedAndSplitAt299Characters) {
  struct Case {
    std::string text;
    std::vector<std::wstring> lines;
  };
  const std::string long299(299, 'p');
  const Case cases[] = {
      {"\n   \n# only a comment\n\t\t\r\n", {}},
      {"  -s   # scan subdirectories\r\n", {L"-s"}},
      {"-s\r\n-r2\n-q", {L"-s", L"-r2", L"-q"}},
      {"dir#with#hash\n", {L"dir"}},
      {"a\rb\n", {L"a"}},
      {long299 + "-r2\n", {std::wstring(299, L'p'), L"-r2"}},
      {std::string(298, 'q') + "\n-s\n", {std::wstring(298, L'q'), L"-s"}},
      // Lines are bytes, decoded as names are.
      {"caf\xC3\xA9\n/d/\xFF\xFEx\n",
       {L"caf\u00E9", std::wstring(L"/d/") + wchar_t(0xDCFF) + wchar_t(0xDCFE) + L"x"}},
      {std::string("-s\0 junk\n-q", 11), {L"-s", L"-q"}},
      {std::string(298, 'r') + "\xC3\xA9\xC3\xA9\n", {std::wstring(298, L'r') + L"\u00E9", L"\u00E9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitResponseText(c.text), c.lines) << c.text;
}

TEST(ResponseText, PiecesOfAnySizeGiveTheSameLines) {
  std::string text = "  -s \r\n gr\xC3\xBC\xC3\x9F\xF0\x9F\x98\x80.txt\r\n\xFF#c\r\n";
  for (int i = 0; i < 5; ++i) text += std::string(250, 'a') + "\xE2\x82\xAC";
  text += "\r\n-q";
  const std::vector<std::wstring> whole = SplitResponseText(text);
  ASSERT_EQ(whole.size(), 9u);
  for (size_t piece : {1, 2, 3, 7, 300, 1201}) {
    std::vector<std::wstring> lines;
    const ResponseLineSink sink = [&lines](const std::wstring& line) { lines.push_back(line); };
    ResponseLineSplitter splitter;
    for (size_t pos = 0; pos < text.size(); pos += piece)
      splitter.Feed(std::string_view(text).substr(pos, piece), sink);
    splitter.Finish(sink);
    EXPECT_EQ(lines, whole) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace qz
