// The passes of one file through the program's detection handling, with the
// built engine: repair and rescan until the file is clean or the pass bound
// is reached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "categories/prefix_functions.h"
#include "common/file_entry.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/scan_counters.h"
#include "engine/engine.h"
#include "fixtures/bytes.h"
#include "output/writer.h"
#include "scan/detection.h"
#include "scan/listing.h"
#include "unit/engine_fixture.h"

namespace qz {
namespace {

// Each repair removes one copy of the block; a file holding more copies than
// there are passes stays infected however often it is repaired.
constexpr char kBlock[] = "QZ-TEST-REMOVABLE-BLOCK";
constexpr char kHost[] = "HOST PROGRAM with its own bytes\n";

class ScanPassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_Settings;
    const std::string metadata = std::string(test::kTestMetadata) + "repair W32/TestTwin.D remove " +
                                 std::to_string(sizeof kBlock - 1) + "\n";
    ASSERT_TRUE(test::CompileSet(dir_, metadata, "", "W32/TestTwin.D:0:*:" + test::HexOf(kBlock) + "\n",
                                 "norquel.vdf")
                    .empty());
    unsetenv("VDF");
    g_Run.szProgramPath = std::filesystem::path(QZ_ENGINE_PATH).replace_filename("qzcls").wstring();
    g_Settings.szHomeDir = dir_.path().wstring() + L"/";
    g_Settings.szTempDir = g_Settings.szHomeDir;
    LoadEngine();
    ASSERT_EQ(GetSelList(&SelList), 0);
    g_Settings.fQuiet = true;
    g_Settings.fRepair = true;
    g_Settings.fDelete = true;
  }
  void TearDown() override {
    ShutdownEngine();
    FreeSelList(&SelList);
    g_Settings = saved_;
    g_Counters = ScanCounters{};
  }

  // Scans a file of the host and `copies` blocks; returns the report lines.
  std::wstring ScanCopies(int copies) {
    std::string content = kHost;
    for (int i = 0; i < copies; ++i) content += kBlock;
    path_ = dir_.File("target.exe");
    test::WriteBytes(path_, content);
    const std::wstring report = dir_.File("report.log");
    platform::File file;
    EXPECT_EQ(platform::CreateOrTruncate(report, &file), 0);
    AttachReportFile(std::move(file), report);
    g_Counters = ScanCounters{};
    FileEntry entry;
    MakeFileEntry(path_, &entry);
    ScanFile(&entry);
    DetachReportFile();
    return ReadUtf16File(report);
  }

  ScratchDir dir_;
  std::wstring path_;
  RunSettings saved_;
};

size_t Count(const std::wstring& text, const std::wstring& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(ScanPassesTest, AFileStillInfectedAtThePassBoundIsNotRepairedButDeleted) {
  const std::wstring report = ScanCopies(kMaxScanPasses + 4);
  EXPECT_EQ(Count(report, L"ALERT: [W32/TestTwin.D] "), static_cast<size_t>(kMaxScanPasses));
  EXPECT_EQ(Count(report, L" file was repaired\r\n"), static_cast<size_t>(kMaxScanPasses - 1));
  EXPECT_NE(report.find(L" file is not repairable\r\n file deleted.\r\n"), std::wstring::npos) << report;
  EXPECT_EQ(g_Counters.nRepaired, 0);
  EXPECT_EQ(g_Counters.nDeleted, 1);
  EXPECT_EQ(g_Counters.nAlerts, 1);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ScanPassesTest, AFileCleanWithinTheBoundIsRepairedOnce) {
  const std::wstring report = ScanCopies(3);
  EXPECT_EQ(Count(report, L" file was repaired\r\n"), 3u);
  EXPECT_EQ(report.find(L"not repairable"), std::wstring::npos);
  EXPECT_EQ(g_Counters.nRepaired, 1);
  EXPECT_EQ(g_Counters.nDeleted, 0);
  EXPECT_EQ(ReadBytes(path_), kHost);
}

}  // namespace
}  // namespace qz
