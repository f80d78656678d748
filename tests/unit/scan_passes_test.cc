// The passes of one file through the program's detection handling: repair and
// scan again until the file is clean or the pass bound is reached. The engine
// finds something in every file that is not empty and removes one byte per
// repair, always reporting the repair as done.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "categories/prefix_functions.h"
#include "common/file_entry.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/scan_counters.h"
#include "engine/engine.h"
#include "fixtures/scratch_dir.h"
#include "output/writer.h"
#include "platform/file_io.h"
#include "scan/detection.h"
#include "scan/listing.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

class ScanPassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine reads no definitions, but the program wants the file there.
    platform::File definitions;
    ASSERT_EQ(platform::CreateOrTruncate(dir_.File("norquel.vdf"), &definitions), 0);
    unsetenv("VDF");
    g_Run.szProgramPath = std::filesystem::path(QZ_BYTE_EATER_ENGINE).replace_filename("qzcls").wstring();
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
    g_Counters = ScanCounters{};
  }

  // Scans a file of `bytes` bytes; returns the lines of the report.
  std::wstring ScanFileOf(size_t bytes) {
    path_ = dir_.File("target.exe");
    platform::File target;
    EXPECT_EQ(platform::CreateOrTruncate(path_, &target), 0);
    EXPECT_EQ(target.Write(std::string(bytes, 'v').data(), bytes), 0);
    target.Close();
    const std::wstring report = dir_.File("report.log");
    platform::File file;
    EXPECT_EQ(platform::CreateOrTruncate(report, &file), 0);
    AttachReportFile(std::move(file), report);
    g_Counters = ScanCounters{};
    FileEntry entry;
    MakeFileEntry(path_, &entry);
    ScanFile(&entry, nullptr);
    DetachReportFile();
    return ReadUtf16File(report);
  }

  SettingsGuard settings_;
  ScratchDir dir_;
  std::wstring path_;
};

size_t Count(const std::wstring& text, const std::wstring& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(ScanPassesTest, AFileStillInfectedAtThePassBoundIsNotRepairedButDeleted) {
  const std::wstring report = ScanFileOf(kMaxScanPasses + 4);
  EXPECT_EQ(Count(report, L"ALERT: [W32/ByteEater.A] "), static_cast<size_t>(kMaxScanPasses));
  EXPECT_EQ(Count(report, L" file was repaired\r\n"), static_cast<size_t>(kMaxScanPasses - 1));
  EXPECT_NE(report.find(L" file is not repairable\r\n file deleted.\r\n"), std::wstring::npos) << report;
  EXPECT_EQ(g_Counters.nRepaired, 0);
  EXPECT_EQ(g_Counters.nDeleted, 1);
  EXPECT_EQ(g_Counters.nAlerts, 1);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ScanPassesTest, AFileCleanWithinTheBoundIsCountedRepairedOnce) {
  const std::wstring report = ScanFileOf(3);
  EXPECT_EQ(Count(report, L" file was repaired\r\n"), 3u);
  EXPECT_EQ(report.find(L"not repairable"), std::wstring::npos);
  EXPECT_EQ(g_Counters.nRepaired, 1);
  EXPECT_EQ(g_Counters.nDeleted, 0);
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);
}

}  // namespace
}  // namespace qz
