#include "scan/detection.h"

#include <gtest/gtest.h>

#include "common/run_settings.h"
#include "fixtures/scratch_dir.h"
#include "output/writer.h"
#include "platform/file_io.h"
#include "scan/finding_actions.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

TEST(Detection, RenameTargets) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"/d/X.COM", L"/d/X.VOM"},  {L"/d/x.exe", L"/d/x.Vxe"},       {L"/d/DATA", L"/d/DATA.VIR"},
      {L"/d/name.", L"/d/name.V"}, {L"/a.b/DATA", L"/a.b/DATA.VIR"}, {L"/d/t.tar.gz", L"/d/t.tar.Vz"},
  };
  for (const auto& [path, target] : cases) EXPECT_EQ(RenamedPath(path), target) << path;
}

TEST(Detection, ProgramFilesByExtension) {
  EXPECT_TRUE(IsProgramFile(L"/d/a.com"));
  EXPECT_TRUE(IsProgramFile(L"/d/A.EXE"));
  EXPECT_FALSE(IsProgramFile(L"/d/a.exe.txt"));
  EXPECT_FALSE(IsProgramFile(L"/d/EXE"));
  EXPECT_FALSE(IsProgramFile(L"/d/a.dll"));
}

// The status lines as they reach the report file.
class ReportStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Settings.fQuiet = true;
    g_Settings.fGerman = false;
    path_ = dir_.File("report.log");
  }
  std::wstring Lines(ScanStage stage, bool suspicious, uint16_t status) {
    platform::File file;
    EXPECT_EQ(platform::CreateOrTruncate(path_, &file), 0);
    AttachReportFile(std::move(file), path_);
    ReportStatus(stage, suspicious, status);
    DetachReportFile();
    return ReadUtf16File(path_);
  }

  ScratchDir dir_;
  std::wstring path_;
  SettingsGuard settings_;
};

TEST_F(ReportStatusTest, ScanAndRepairStagesForEveryStatus) {
  struct Case {
    uint16_t status;
    const wchar_t* scan;
    const wchar_t* repair;
  };
  const Case cases[] = {
      {0, L"", L""},
      {13, L" ERROR: could not open file for read access\r\n file was not scanned at all!\r\n",
       L" ERROR: could not open file for write access\r\n"},
      {14, L" ERROR: could not read file\r\n file was not scanned completely!\r\n",
       L" ERROR: could not read file\r\n"},
      {15, L"", L" ERROR: could not write file\r\n"},
      {16, L" ERROR: could not create temporary file\r\n file was not scanned completely!\r\n",
       L" ERROR: could not create temporary file\r\n"},
      {17, L" ERROR: read error in temporary file\r\n file was not scanned completely!\r\n",
       L" ERROR: read error in temporary file\r\n"},
      {18, L" ERROR: write error in temporary file\r\n file was not scanned completely!\r\n",
       L" ERROR: write error in temporary file\r\n"},
      {99, L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lines(ScanStage::kScan, false, c.status), c.scan) << c.status;
    // In the repair stage every status is followed by the verdict line.
    EXPECT_EQ(Lines(ScanStage::kRepair, false, c.status), std::wstring(c.repair) + L" file could not repaired!\r\n")
        << c.status;
    EXPECT_EQ(Lines(ScanStage::kRepair, true, c.status),
              std::wstring(c.repair) + L" suspicious code could not be removed!\r\n")
        << c.status;
  }
}

}  // namespace
}  // namespace qz
