// A directory of the walk swapped for a link to another directory while the
// engine scans one of its files: the delete, rename or quarantine that
// follows reaches the file that was scanned, never the file of the same name
// in the directory the link leads to; and a file put in place of the scanned
// one in its own directory is left alone, with the action's error line. The
// swap happens at a fixed moment: when the engine reports its finding through
// the program's callback (its trace text reaches the report file).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/file_entry.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "engine/engine.h"
#include "fixtures/scratch_dir.h"
#include "output/writer.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "platform/text_encoding.h"
#include "scan/walk.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

constexpr char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// What happens when the engine reports its finding.
void (*g_onFinding)() = nullptr;

int WriteAndSwap(platform::File* file, const void* buffer, size_t count, size_t* written) {
  const std::wstring text = platform::DecodeUtf16LE(std::string(static_cast<const char*>(buffer), count));
  if (g_onFinding != nullptr && text.find(L"body signature") != std::wstring::npos) {
    std::exchange(g_onFinding, nullptr)();
  }
  return platform::kSystemFileOps.write(file, buffer, count, written);
}

fs::path g_root;

class SwappedDirectory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    settings_ = std::make_unique<SettingsGuard>();
    g_Run.szProgramPath = L"" QZ_ENGINE_PATH;
    g_Settings.szHomeDir = fs::path(QZ_SHIPPED_VDF).parent_path().wstring() + L"/";
    g_Settings.nEngineDebug = 0x01;  // the engine traces its findings through the callback
    LoadEngine();
  }
  static void TearDownTestSuite() {
    ShutdownEngine();
    settings_.reset();
  }
  void SetUp() override {
    g_root = dir_.path();
    g_Settings.fQuiet = true;
    g_Settings.fAllFiles = true;
    g_Settings.fScanFiles = true;
    g_Settings.szTempDir = dir_.path().wstring() + L"/";
    fs::create_directories(dir_.path() / "scan/dir");
    fs::create_directories(dir_.path() / "victim");
    fs::create_directories(dir_.path() / "qua");
    std::ofstream(dir_.path() / "scan/dir/x.com", std::ios::binary) << kEicar;
    std::ofstream(dir_.path() / "victim/x.com", std::ios::binary) << "the victim's own file";
    platform::File report;
    ASSERT_EQ(platform::CreateOrTruncate(dir_.File("report.log"), &report), 0);
    AttachReportFile(std::move(report), dir_.File("report.log"));
    platform::g_FileOps.write = WriteAndSwap;
  }
  void TearDown() override {
    platform::g_FileOps = platform::kSystemFileOps;
    g_onFinding = nullptr;
    DetachReportFile();
    g_Settings.fDelete = g_Settings.fRename = false;
    g_Settings.nQuaMode = kQuaNone;
  }
  std::wstring WalkScanDir() {
    g_Run.szCurPath = dir_.File("scan/dir");
    WalkDirectory(WalkContext{}, nullptr);
    DetachReportFile();
    return ReadUtf16File(dir_.File("report.log"));
  }
  bool VictimUntouched() const {
    return ReadBytes((dir_.path() / "victim/x.com").wstring()) == "the victim's own file" &&
           fs::directory_iterator(dir_.path() / "victim") != fs::directory_iterator() &&
           std::distance(fs::directory_iterator(dir_.path() / "victim"), fs::directory_iterator()) == 1;
  }

  ScratchDir dir_;
  static inline std::unique_ptr<SettingsGuard> settings_;
};

// The directory is moved away and a link to the victim's takes its name.
void SwapForLink() {
  fs::rename(g_root / "scan/dir", g_root / "scan/moved");
  fs::create_directory_symlink(g_root / "victim", g_root / "scan/dir");
}

// In the directory itself, another file takes the scanned file's name.
void ReplaceTheFile() {
  fs::rename(g_root / "scan/dir/x.com", g_root / "scan/dir/scanned.com");
  std::ofstream(g_root / "scan/dir/x.com") << "put here meanwhile";
}

TEST_F(SwappedDirectory, TheDeleteReachesTheScannedFile) {
  g_Settings.fDelete = true;
  g_onFinding = SwapForLink;
  const std::wstring report = WalkScanDir();
  EXPECT_NE(report.find(L" file deleted.\r\n"), std::wstring::npos) << report;
  EXPECT_FALSE(fs::exists(dir_.path() / "scan/moved/x.com"));
  EXPECT_TRUE(VictimUntouched());
}

TEST_F(SwappedDirectory, TheRenameReachesTheScannedFile) {
  g_Settings.fRename = true;
  g_onFinding = SwapForLink;
  const std::wstring report = WalkScanDir();
  EXPECT_NE(report.find(L" file renamed.\r\n"), std::wstring::npos) << report;
  EXPECT_EQ(ReadBytes((dir_.path() / "scan/moved/x.Vom").wstring()), kEicar);
  EXPECT_TRUE(VictimUntouched());
}

TEST_F(SwappedDirectory, TheQuarantineReachesTheScannedFile) {
  g_Settings.nQuaMode = kQuaMove;
  g_Settings.szQuaDir = dir_.File("qua") + L"/";
  g_onFinding = SwapForLink;
  const std::wstring report = WalkScanDir();
  EXPECT_NE(report.find(L"File has been moved to quarantine.\r\n"), std::wstring::npos) << report;
  EXPECT_FALSE(fs::exists(dir_.path() / "scan/moved/x.com"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "qua"), fs::directory_iterator()), 1);
  EXPECT_TRUE(VictimUntouched());
}

TEST_F(SwappedDirectory, AFilePutInPlaceOfTheScannedOneIsLeftAlone) {
  struct Case {
    void (*set)();
    const wchar_t* line;
  };
  const Case cases[] = {
      {[] { g_Settings.fDelete = true; }, L" error: could not delete file\r\n"},
      {[] { g_Settings.fRename = true; }, L" ERROR: could not rename file\r\n"},
      {[] { g_Settings.nQuaMode = kQuaMove; }, L"Source directory was not found.\r\n"},
  };
  for (const Case& c : cases) {
    TearDown();
    fs::remove_all(dir_.path() / "scan");
    SetUp();
    g_Settings.szQuaDir = dir_.File("qua") + L"/";
    c.set();
    g_onFinding = ReplaceTheFile;
    const std::wstring report = WalkScanDir();
    EXPECT_NE(report.find(c.line), std::wstring::npos) << report;
    EXPECT_EQ(ReadBytes((dir_.path() / "scan/dir/x.com").wstring()), "put here meanwhile");
    EXPECT_EQ(ReadBytes((dir_.path() / "scan/dir/scanned.com").wstring()), kEicar);
    EXPECT_TRUE(fs::is_empty(dir_.path() / "qua"));
  }
}

}  // namespace
}  // namespace qz
