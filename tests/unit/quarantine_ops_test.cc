#include "quarantine/quarantine_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/run_settings.h"
#include "fixtures/bytes.h"
#include "fixtures/file_faults.h"
#include "fixtures/scratch_dir.h"
#include "output/writer.h"
#include "platform/file_actions.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/text_encoding.h"
#include "quarantine/quarantine_format.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace file_faults;
using platform::g_FileOps;
using test::Le32At;

std::string Pattern(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i * 131 + length);
  return data;
}

std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  platform::ReadWholeFile(path, &bytes);
  return bytes;
}

// The target of a file named by its path, as the scan hands it over; a
// missing file gives a target that cannot be opened.
platform::ActionTarget TargetOf(const std::wstring& path) {
  platform::ActionTarget target;
  platform::IdentifyPath(path, &target.identity);
  EXPECT_EQ(platform::OpenParentDirectory(path, &target.directory, &target.name), 0);
  target.path = path;
  return target;
}

void Quarantine(const std::wstring& path, std::wstring_view detection, int mode) {
  const platform::ActionTarget target = TargetOf(path);
  QuarantineFile(&target, detection, mode);
}

// Sources in src/, quarantine files in qua/; the message lines land in a
// report file (quiet mode keeps the console out of it).
class QuarantineOps : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Settings.fQuiet = true;
    fs::create_directory(dir_.path() / "src");
    fs::create_directory(dir_.path() / "qua");
    g_Settings.szQuaDir = QuaDir();
    StartReport();
  }
  void TearDown() override {
    g_FileOps = kSystemFileOps;
    DetachReportFile();
  }

  std::wstring QuaDir() const { return dir_.File("qua") + L"/"; }
  std::wstring Src(const std::string& name) const { return dir_.File("src/" + name); }
  // The quarantine files, by name.
  std::vector<std::wstring> QuaFiles() const {
    std::vector<std::wstring> files;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "qua")) files.push_back(entry.path().wstring());
    std::sort(files.begin(), files.end());
    return files;
  }
  void ClearQuaDir() const {
    for (const auto& file : QuaFiles()) fs::remove(fs::path(file));
  }
  // The message lines written since the last call.
  std::wstring TakeMessages() {
    std::wstring text = ReadUtf16File(dir_.File("report"));
    DetachReportFile();
    StartReport();
    return text;
  }

  SettingsGuard settings_;
  ScratchDir dir_;

 private:
  void StartReport() {
    platform::File file;
    ASSERT_EQ(platform::CreateOrTruncate(dir_.File("report"), &file), 0);
    AttachReportFile(std::move(file), dir_.File("report"));
  }
};

TEST_F(QuarantineOps, CopyMoveAndRestoreGiveBackTheExactBytes) {
  const std::wstring src = Src("infected.bin");
  const std::string host = MakeQuaExtraData(platform::GetComputerName());
  for (size_t length : {0, 1, 4095, 4096, 4097, 3 * 1024 * 1024 + 5}) {
    SCOPED_TRACE(length);
    const std::string data = Pattern(length);
    WriteBytes(src, data);

    Quarantine(src, L"W32/Test.A", kQuaCopy);
    EXPECT_EQ(TakeMessages(), L"File has been copied to quarantine.\r\n");
    EXPECT_EQ(ReadBytes(src), data);
    Quarantine(src, L"W32/Test.A", kQuaMove);
    EXPECT_EQ(TakeMessages(), L"File has been moved to quarantine.\r\n");
    EXPECT_FALSE(fs::exists(fs::path(src)));
    // The second quarantine file of the same source has a name of its own.
    const std::vector<std::wstring> files = QuaFiles();
    ASSERT_EQ(files.size(), 2u);

    const std::string qua = ReadBytes(files[0]);
    const uint32_t pathSize = Le32At(qua, 20);
    EXPECT_EQ(pathSize, 2 * src.size() + 2);
    EXPECT_EQ(Le32At(qua, 24), host.size());
    EXPECT_EQ(qua.substr(220 + pathSize, host.size()), host);
    EXPECT_EQ(qua.substr(156, 11), std::string("W32/Test.A\0", 11));
    EXPECT_EQ(ReadBytes(files[1]), qua);

    FinishQuarantine(files[1], kQuaRestore);
    EXPECT_EQ(TakeMessages(), L"File has been restored from quarantine.\r\n");
    EXPECT_EQ(ReadBytes(src), data);
    EXPECT_EQ(Le32At(ReadBytes(files[1]), 28), QUA_FLAG_WIDE_PATH | QUA_FLAG_RESTORED);
    // The restored file occupies the path; once it is gone a restore works again.
    FinishQuarantine(files[1], kQuaRestore);
    EXPECT_EQ(TakeMessages(), L"File is already present.\r\n");
    fs::remove(fs::path(src));
    FinishQuarantine(files[1], kQuaRestore);
    EXPECT_EQ(TakeMessages(), L"File has been restored from quarantine.\r\n");
    EXPECT_EQ(ReadBytes(src), data);
    ClearQuaDir();
  }
}

TEST_F(QuarantineOps, ReadOnlyAttributeIsClearedInEveryMode) {
  const std::wstring src = Src("ro.bin");
  for (int mode : {kQuaMove, kQuaCopy, kQuaRestore, kQuaDelete}) {
    SCOPED_TRACE(mode);
    WriteBytes(src, "readonly");
    fs::permissions(fs::path(src), fs::perms::owner_read);
    Quarantine(src, L"W32/Test.A", mode);
    if (mode == kQuaMove) {
      EXPECT_FALSE(fs::exists(fs::path(src)));
      EXPECT_EQ(TakeMessages(), L"File has been moved to quarantine.\r\n");
      ASSERT_EQ(QuaFiles().size(), 1u);
      ClearQuaDir();
      continue;
    }
    EXPECT_NE(fs::status(fs::path(src)).permissions() & fs::perms::owner_write, fs::perms::none);
    // Restore and delete act after the scan: nothing goes into quarantine.
    EXPECT_EQ(QuaFiles().size(), mode == kQuaCopy ? 1u : 0u);
    TakeMessages();
    ClearQuaDir();
  }
}

TEST_F(QuarantineOps, FilesOver400MiBStayWhereTheyAre) {
  const std::wstring src = Src("huge.bin");
  WriteBytes(src, "");
  ASSERT_EQ(truncate(fs::path(src).c_str(), off_t{kQuaMaxSourceSize} + 1), 0);  // sparse
  Quarantine(src, L"W32/Test.A", kQuaMove);
  EXPECT_EQ(TakeMessages(), L"Unknown.\r\n");
  EXPECT_EQ(fs::file_size(fs::path(src)), kQuaMaxSourceSize + 1);
  EXPECT_TRUE(QuaFiles().empty());

  // Exactly the limit is copied; the length is faked so that no 400 MiB are written.
  WriteBytes(src, "small");
  g_FileOps.length = [](platform::File*, uint64_t* length) { return (*length = kQuaMaxSourceSize, 0); };
  Quarantine(src, L"W32/Test.A", kQuaCopy);
  EXPECT_EQ(TakeMessages(), L"File has been copied to quarantine.\r\n");
}

TEST_F(QuarantineOps, TakenNamesAreSkippedAlsoWhenTheyLookFree) {
  const std::wstring src = Src("b.exe");  // first candidate 0065002e.qua
  WriteBytes(src, "data");
  const QuaHeaderTail tail = MakeQuaHeaderTail(0, L"x");
  // A dangling link passes the existence check; the exclusive create refuses it.
  fs::create_symlink(dir_.path() / "planted", dir_.path() / "qua/0065002e.qua");
  std::wstring name;
  ASSERT_EQ(CopyToQuarantine(TargetOf(src), QuaDir(), "", tail, &name), 0);
  EXPECT_EQ(name, L"0065002f.qua");
  EXPECT_FALSE(fs::exists(dir_.path() / "planted"));
  // A name taken after the check is skipped the same way.
  g_FileOps.access = FailAccess;
  g_calls_left = 0;
  ASSERT_EQ(CopyToQuarantine(TargetOf(src), QuaDir(), "", tail, &name), 0);
  EXPECT_EQ(name, L"00650030.qua");
  EXPECT_EQ(ReadBytes(QuaDir() + L"0065002f.qua"), ReadBytes(QuaDir() + L"00650030.qua"));
  // The directory may come without its separator; missing arguments are refused.
  ASSERT_EQ(CopyToQuarantine(TargetOf(src), dir_.File("qua"), "", tail, &name), 0);
  EXPECT_EQ(name, L"00650031.qua");
  EXPECT_EQ(CopyToQuarantine(TargetOf(L""), QuaDir(), "", tail, &name), kQuaUnknown);
  EXPECT_EQ(CopyToQuarantine(TargetOf(src), L"", "", tail, &name), kQuaUnknown);
  EXPECT_EQ(CopyToQuarantine(TargetOf(Src("missing")), QuaDir(), "", tail, &name), kQuaSourceNotFound);
  EXPECT_EQ(CopyToQuarantine(TargetOf(src), dir_.File("nodir/"), "", tail, &name), kQuaDestNotFound);
}

TEST_F(QuarantineOps, EachFailingOperationOfAMoveLeavesTheOriginalAndNoPartialFile) {
  const std::wstring src = Src("victim.bin");
  const std::string data = Pattern(5000);  // two chunks
  const std::string extra("pc\0", 3);
  const QuaHeaderTail tail = MakeQuaHeaderTail(3, L"W32/Test.A");
  std::wstring name;
  WriteBytes(src, data);
  ASSERT_EQ(CopyToQuarantine(TargetOf(src), QuaDir(), extra, tail, &name), 0);
  const std::string reference = ReadBytes(QuaDir() + name);
  ClearQuaDir();

  const std::vector<FaultCase> cases = {
      // the source, then the quarantine file under its temporary name
      {"open_in", [] { g_FileOps.open_in = FailOpenIn; }, {kQuaSourceNotFound}},
      {"open", [] { g_FileOps.open = FailOpen; }, {kQuaDestNotFound}},
      {"close", [] { g_FileOps.close = FailClose; }, {kQuaUnknown, kQuaOk}},
      {"read", [] { g_FileOps.read = FailRead; }, {kQuaUnknown, kQuaUnknown}},
      // header, path, extra data, two chunks, the magic
      {"write", [] { g_FileOps.write = FailWriteHalfway; }, std::vector<int>(6, kQuaUnknown)},
      {"sync", [] { g_FileOps.sync = FailSync; }, {kQuaUnknown}},
      {"rename", [] { g_FileOps.rename = FailRename; }, {kQuaDestNotFound}},
      {"sync_directory", [] { g_FileOps.sync_directory = FailSyncDirectory; }, {kQuaUnknown}},
      {"seek", [] { g_FileOps.seek = FailSeek; }, {kQuaUnknown}},
      {"length", [] { g_FileOps.length = FailLength; }, {kQuaUnknown}},
      {"remove", [] { g_FileOps.remove = FailRemove; }, {}},
      {"remove_in", [] { g_FileOps.remove_in = FailRemoveIn; }, {kQuaNotDeleted}},
      {"access", [] { g_FileOps.access = FailAccess; }, {kQuaOk}},
      {"allocate", [] { g_FileOps.allocate = FailAllocate; }, {kQuaUnknown}},
  };
  SweepFaults(
      cases, kQuaOk, [&] { return MoveToQuarantine(TargetOf(src), QuaDir(), extra, tail, &name); },
      [&](int rc) {
        const std::vector<std::wstring> files = QuaFiles();
        if (rc == kQuaOk) {
          EXPECT_FALSE(fs::exists(fs::path(src)));
          WriteBytes(src, data);
        } else {
          EXPECT_EQ(ReadBytes(src), data);
        }
        if (rc == kQuaOk || rc == kQuaNotDeleted) {
          ASSERT_EQ(files.size(), 1u);
          EXPECT_EQ(ReadBytes(files[0]), reference);
        } else {
          EXPECT_TRUE(files.empty());
        }
        ClearQuaDir();
      });
}

// Appended to by another process while the move copies it: the original
// keeps everything, and no quarantine file claims to hold it.
fs::path g_growing;
int ReadWhileItGrows(platform::File* f, void* b, size_t c, size_t* g) {
  if (!g_growing.empty()) {
    std::ofstream(std::exchange(g_growing, {}), std::ios::binary | std::ios::app) << "appended meanwhile";
  }
  return kSystemFileOps.read(f, b, c, g);
}

TEST_F(QuarantineOps, AFileThatChangesWhileItIsMovedStays) {
  const std::wstring src = Src("growing.log");
  const std::string data = Pattern(9000);
  WriteBytes(src, data);
  g_growing = fs::path(src);
  g_FileOps.read = ReadWhileItGrows;
  Quarantine(src, L"W32/Test.A", kQuaMove);
  g_FileOps = kSystemFileOps;
  EXPECT_EQ(TakeMessages(), L"Unknown.\r\n");
  EXPECT_EQ(ReadBytes(src), data + "appended meanwhile");
  EXPECT_TRUE(QuaFiles().empty());
}

TEST_F(QuarantineOps, QuarantineAndRestoredFilesAreTheOwnersAlone) {
  const std::wstring src = Src("private.doc");
  WriteBytes(src, "private");
  fs::permissions(fs::path(src), fs::perms::all);
  Quarantine(src, L"W32/Test.A", kQuaMove);
  const std::vector<std::wstring> files = QuaFiles();
  ASSERT_EQ(files.size(), 1u);
  const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(fs::path(files[0])).permissions(), ownerOnly);
  ASSERT_EQ(RestoreFromQuarantine(files[0]), kQuaOk);
  EXPECT_EQ(fs::status(fs::path(src)).permissions(), ownerOnly);
  EXPECT_EQ(ReadBytes(src), "private");
}

TEST_F(QuarantineOps, EachFailingOperationOfARestoreLeavesNoPartialFile) {
  const std::wstring src = Src("victim.bin");
  const std::string data = Pattern(5000);
  std::wstring name;
  WriteBytes(src, data);
  ASSERT_EQ(CopyToQuarantine(TargetOf(src), QuaDir(), std::string("pc\0", 3), MakeQuaHeaderTail(3, L"x"), &name),
            0);
  const std::wstring qua = QuaDir() + name;
  const std::string quarantined = ReadBytes(qua);
  fs::remove(fs::path(src));

  const int kWrong = kQuaWrongFormat, kUnknown = kQuaUnknown;
  const std::vector<FaultCase> cases = {
      // the header check, the data, the restored file, the marking
      {"open", [] { g_FileOps.open = FailOpen; }, {kWrong, kQuaSourceNotFound, kQuaDestNotFound, kUnknown}},
      {"close", [] { g_FileOps.close = FailClose; }, {kQuaOk, kUnknown, kQuaOk, kQuaOk}},
      {"read", [] { g_FileOps.read = FailRead; }, {kWrong, kWrong, kUnknown, kUnknown, kUnknown, kUnknown}},
      {"write", [] { g_FileOps.write = FailWriteHalfway; }, {kUnknown, kUnknown, kUnknown}},
      {"sync", [] { g_FileOps.sync = FailSync; }, {kUnknown}},
      {"rename", [] { g_FileOps.rename = FailRename; }, {kUnknown}},
      {"sync_directory", [] { g_FileOps.sync_directory = FailSyncDirectory; }, {kQuaOk}},
      {"seek", [] { g_FileOps.seek = FailSeek; }, {kUnknown, kUnknown}},
      {"length", [] { g_FileOps.length = FailLength; }, {kWrong}},
      {"remove", [] { g_FileOps.remove = FailRemove; }, {}},
      {"access", [] { g_FileOps.access = FailAccess; }, {kQuaOk}},
      {"allocate", [] { g_FileOps.allocate = FailAllocate; }, {kWrong, kUnknown}},
  };
  SweepFaults(
      cases, kQuaOk, [&] { return RestoreFromQuarantine(qua); },
      [&](int rc) {
        // Only a complete file is ever left at the original path: after a
        // restore, or when only the marking failed.
        if (rc == kQuaOk) {
          EXPECT_EQ(ReadBytes(src), data);
        } else if (fs::exists(fs::path(src))) {
          EXPECT_EQ(rc, kQuaUnknown);
          EXPECT_EQ(ReadBytes(src), data);
        }
        const std::string now = ReadBytes(qua);
        EXPECT_EQ(now.substr(0, 28) + now.substr(32), quarantined.substr(0, 28) + quarantined.substr(32));
        fs::remove(fs::path(src));
        EXPECT_TRUE(fs::is_empty(dir_.path() / "src"));  // no temporary file beside it
        WriteBytes(qua, quarantined);
      });
}

TEST_F(QuarantineOps, RestoreRefusesWhatItCannotTrust) {
  const std::wstring src = Src("orig.txt");
  const std::string data = "original";
  std::wstring name;
  WriteBytes(src, data);
  ASSERT_EQ(CopyToQuarantine(TargetOf(src), QuaDir(), "", MakeQuaHeaderTail(0, L"x"), &name), 0);
  const std::string good = ReadBytes(QuaDir() + name);
  auto patched = [&good](std::initializer_list<std::pair<size_t, uint32_t>> fields) {
    std::string bytes = good;
    for (const auto& [offset, value] : fields) {
      for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
    }
    return bytes;
  };
  std::string wrongMagic = good;
  wrongMagic[11] = ' ';
  // What is at the original path, so that a refusal can be seen to change nothing.
  const fs::path original(src);
  auto state = [&original] {
    if (fs::is_symlink(original)) return std::string("link");
    return fs::exists(original) ? "file " + ReadBytes(original.wstring()) : std::string("none");
  };
  struct Case {
    const char* what;
    std::string quaBytes;
    void (*prepare)(const fs::path& original);
    int rc;
    const wchar_t* message;
  };
  const Case cases[] = {
      {"not a quarantine file", "plain text, no header at all", nullptr, kQuaWrongFormat,
       L"Wrong quarantine format.\r\n"},
      {"magic differs in its NUL", wrongMagic, nullptr, kQuaWrongFormat, L"Wrong quarantine format.\r\n"},
      {"dataOffset off by one", patched({{16, Le32At(good, 16) + 1}}), nullptr, kQuaUnknown, L"Unknown.\r\n"},
      {"no stored path", patched({{16, 220}, {20, 0}}), nullptr, kQuaUnknown, L"Unknown.\r\n"},
      {"path occupied", good, [](const fs::path& p) { std::ofstream(p) << "newer"; }, kQuaAlreadyPresent,
       L"File is already present.\r\n"},
      {"dangling link at the path", good,
       [](const fs::path& p) { fs::create_symlink(p.parent_path() / "elsewhere", p); }, kQuaAlreadyPresent,
       L"File is already present.\r\n"},
      {"directory of the path gone", good, [](const fs::path& p) { fs::remove_all(p.parent_path()); },
       kQuaDestNotFound, L"Destination directory was not found.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "src");
    fs::create_directory(dir_.path() / "src");
    WriteBytes(QuaDir() + L"r.qua", c.quaBytes);
    if (c.prepare != nullptr) c.prepare(original);
    const std::string before = state();
    EXPECT_EQ(RestoreFromQuarantine(QuaDir() + L"r.qua"), c.rc);
    FinishQuarantine(QuaDir() + L"r.qua", kQuaRestore);
    EXPECT_EQ(TakeMessages(), c.message);
    EXPECT_EQ(ReadBytes(QuaDir() + L"r.qua"), c.quaBytes);
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(fs::exists(dir_.path() / "src/elsewhere"));
  }
  EXPECT_EQ(RestoreFromQuarantine(QuaDir() + L"missing.qua"), kQuaWrongFormat);
}

TEST_F(QuarantineOps, DeleteRemovesAnyFileAndReportsWhatItCannot) {
  WriteBytes(QuaDir() + L"a.qua", "not even a quarantine file");
  FinishQuarantine(QuaDir() + L"a.qua", kQuaDelete);
  EXPECT_EQ(TakeMessages(), L"File has been deleted from quarantine.\r\n");
  EXPECT_TRUE(QuaFiles().empty());
  FinishQuarantine(QuaDir() + L"a.qua", kQuaDelete);
  EXPECT_EQ(TakeMessages(), L"Unknown.\r\n");
  fs::create_directory(dir_.path() / "qua/d.qua");  // a directory is no file to remove
  FinishQuarantine(QuaDir() + L"d.qua", kQuaDelete);
  EXPECT_EQ(TakeMessages(), L"Unknown.\r\n");
  for (int mode : {kQuaNone, kQuaMove, kQuaCopy}) FinishQuarantine(QuaDir() + L"d.qua", mode);
  EXPECT_EQ(TakeMessages(), L"");
}

TEST_F(QuarantineOps, EachCodeHasItsMessage) {
  const std::pair<int, const wchar_t*> cases[] = {
      {0, L""},
      {1, L"Unknown.\r\n"},
      {2, L"File is already present.\r\n"},
      {3, L"File could not be deleted.\r\n"},
      {4, L"Source directory was not found.\r\n"},
      {5, L"Destination directory was not found.\r\n"},
      {6, L""},
      {7, L"Wrong quarantine format.\r\n"},
      {8, L""},
      {-1, L""},
  };
  for (const auto& [code, message] : cases) {
    ReportQuarantineCode(code);
    EXPECT_EQ(TakeMessages(), message) << code;
  }
}

}  // namespace
}  // namespace qz
