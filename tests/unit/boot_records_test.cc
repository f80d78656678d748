// The program's side of the boot records and of memory: the check value
// and text encoding of "ukb.sav", and the memory check with an engine that
// answers the command as a system of the 95/98/Me family would.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot/boot_checks.h"
#include "boot/memory_check.h"
#include "boot/unknown_boot_record.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "engine/engine.h"
#include "fixtures/bytes.h"
#include "fixtures/scratch_dir.h"
#include "output/writer.h"

namespace qz {
namespace {

using test::BytesOf;

TEST(UnknownBootRecord, CheckValues) {
  EXPECT_EQ(BootRecordCrc16(BytesOf("abc")), 0x1EE4);
  EXPECT_EQ(BootRecordCrc16(BytesOf("123456789")), 0xBEEF);
  // An all-zero sector of A: with its trailer up to the check value.
  const std::string trailer = std::string(
                                  "\x01"
                                  "A"
                                  "\x03",
                                  3) +
                              std::string(7, '\xFF');
  EXPECT_EQ(BootRecordCrc16(BytesOf(trailer), BootRecordCrc16(BytesOf(std::string(512, '\0')))), 0xD021);
}

TEST(UnknownBootRecord, EncodingIsPrintableWithLineEndsEvery32Bytes) {
  std::string sector(512, '\0');
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<char>(i * 37);
  uint8_t key = kBootRecordKeyStart;
  std::string text;
  EncodeBootRecordBlock(BytesOf(sector), &key, &text);
  const std::string lineEnd = "\r\r\n";
  ASSERT_EQ(text.size(), 16 * (64 + lineEnd.size()));
  for (size_t line = 0; line < 16; ++line) {
    const std::string l = text.substr(line * 67, 67);
    EXPECT_EQ(l.substr(64), lineEnd);
    for (char c : l.substr(0, 64)) EXPECT_TRUE(c >= '!' && c <= '~') << line;
  }
  // The key runs on: the same 12 bytes encode differently after the sector,
  // and a changed byte changes its characters.
  const std::string twelve(12, '\x5A');
  std::string fresh, after, changed;
  uint8_t k1 = kBootRecordKeyStart, k2 = key, k3 = key;
  EncodeBootRecordBlock(BytesOf(twelve), &k1, &fresh);
  EncodeBootRecordBlock(BytesOf(twelve), &k2, &after);
  EncodeBootRecordBlock(BytesOf(std::string(11, '\x5A') + "\x5B"), &k3, &changed);
  EXPECT_EQ(after.size(), 24 + lineEnd.size());  // one line end, after the last byte
  EXPECT_NE(fresh, after);
  EXPECT_EQ(changed.substr(0, 22), after.substr(0, 22));
  EXPECT_NE(changed.substr(22, 2), after.substr(22, 2));
}

TEST(UnknownBootRecord, EntryOfADriveLetterAndOfAHardDisk) {
  qze::BootRequest r;
  std::memset(&r, 0, sizeof r);
  const std::string head =
      "\r\r\n# Sector saved on 01.02.2026 10:11:12 by \r\r\n# Banner line\r\r\n# Origin: drive ";
  std::string entry = MakeUnknownBootEntry(r, L"01.02.2026 10:11:12", L"Banner line");
  EXPECT_EQ(entry.substr(0, head.size() + 5), head + "A:\r\r\n");
  EXPECT_EQ(entry.size(), head.size() + 5 + 16 * 67 + 27 + 6);
  EXPECT_TRUE(entry.ends_with("\r\r\n\r\r\n\r\r\n"));
  r.wDrive = 0x81;
  r.wTrack = 300;
  r.bHead = 4;
  r.bSector = 9;
  entry = MakeUnknownBootEntry(r, L"x", L"y");
  EXPECT_NE(entry.find("# Origin: drive 0x81, head: 4, track: 300, sector: 9\r\r\n"), std::string::npos);
}

// An engine that answers the memory command as a 95/98/Me system would.
struct MemoryEngine {
  static inline bool found = false;
  static inline int calls = 0;
  static uint16_t Proc(void*, void* record, uint32_t command) {
    if (command != qze::CmdScanMemory) return qze::kResultNotSupported;
    ++calls;
    auto* r = static_cast<qze::MemoryRequest*>(record);
    EXPECT_EQ(uint16_t{r->wOne}, 1);
    EXPECT_EQ(uint16_t{r->wZero}, 0);
    if (found) {
      r->fFound = 1;
      std::strcpy(r->szDetection, "DOS/Resident.A");
      r->dwAddress = 0x9F00ABCD;
    }
    return qze::kResultOk;
  }
};

class MemoryCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = g_Settings;
    run_ = g_Run;
    MemoryEngine::calls = 0;
    SetEngineProcForTest(MemoryEngine::Proc);
  }
  void TearDown() override {
    SetEngineProcForTest(nullptr);
    g_Settings = settings_;
    g_Run = run_;
  }
  // Runs the check with a report file; its result and the report's text.
  bool Check(std::wstring* report) {
    const std::wstring path = dir_.File("report.log");
    platform::File file;
    EXPECT_EQ(platform::CreateOrTruncate(path, &file), 0);
    AttachReportFile(std::move(file), path);
    const bool found = CheckMemory();
    DetachReportFile();
    *report = ReadUtf16File(path);
    return found;
  }

  ScratchDir dir_;
  RunSettings settings_;
  RunState run_;
};

TEST_F(MemoryCheck, NothingHappensOnThisPlatform) {
  g_Run.fWin9x = false;
  MemoryEngine::found = true;
  std::wstring report;
  EXPECT_FALSE(Check(&report));
  EXPECT_EQ(report, L"");
  EXPECT_EQ(MemoryEngine::calls, 0);
}

TEST_F(MemoryCheck, CleanAndFoundOnA9xSystem) {
  g_Run.fWin9x = true;
  g_Run.ExitCode = 0;
  const struct {
    bool found, quiet;
    const wchar_t* report;
  } cases[] = {
      {false, false, L"memory check completed, no detection pattern found\r\n"},
      {false, true, L""},
      {true, false, L"\r\na detection pattern of 'DOS/Resident.A' was found at address 9F00ABCDh\r\n\r\n"},
      {true, true, L"\r\na detection pattern of 'DOS/Resident.A' was found at address 9F00ABCDh\r\n\r\n"},
  };
  for (const auto& c : cases) {
    MemoryEngine::found = c.found;
    g_Settings.fQuiet = c.quiet;
    g_Run.ExitCode = 0;
    std::wstring report;
    EXPECT_EQ(Check(&report), c.found);
    EXPECT_EQ(report, c.report) << c.found << c.quiet;
    EXPECT_EQ(g_Run.ExitCode, c.found ? kExitFoundInMemory : 0);
  }
}

// An engine whose boot check answers with a prepared record; drive letters
// cannot be read by the real engine here, so their lines are proven this way.
struct BootEngine {
  static inline qze::BootRequest answer;
  static inline int repairs = 0;
  static uint16_t Proc(void*, void* record, uint32_t command) {
    auto* r = static_cast<qze::BootRequest*>(record);
    if (command == qze::CmdRepairBoot) {
      ++repairs;
      return qze::kResultOk;
    }
    if (command != qze::CmdCheckBoot) return qze::kResultNotSupported;
    const uint16_t drive = r->wDrive;
    *r = answer;
    r->wDrive = drive;
    return qze::kResultOk;
  }
};

class BootRecordLines : public MemoryCheck {
 protected:
  void SetUp() override {
    MemoryCheck::SetUp();
    SetEngineProcForTest(BootEngine::Proc);
    std::memset(&BootEngine::answer, 0, sizeof BootEngine::answer);
    BootEngine::repairs = 0;
    g_Run.fStdoutIsConsole = false;
  }
  std::wstring Lines(int drive) {
    const std::wstring path = dir_.File("boot.log");
    platform::File file;
    EXPECT_EQ(platform::CreateOrTruncate(path, &file), 0);
    AttachReportFile(std::move(file), path);
    CheckBootRecord(drive);
    DetachReportFile();
    return ReadUtf16File(path);
  }
};

TEST_F(BootRecordLines, DriveLetterRecords) {
  qze::BootRequest& a = BootEngine::answer;
  a.fFound = 1;
  std::strcpy(a.szDetection, "BOOT/Test.C");
  a.wIsCode = 1;
  a.wRepairable = 1;
  a.dwWarnings = qze::kBootWarnParameterBlocksDiffer | qze::kBootWarnNotBootRecord;
  g_Run.ExitCode = 0;
  EXPECT_EQ(Lines(2),
            L"checking the boot record of drive C:\r\n"
            L" VIRUS: the boot record contains code of the virus 'BOOT/Test.C'!\r\n"
            L" WARNING: the bios parameter blocks are different\r\n"
            L" WARNING: the record is not a valid boot record\r\n\r\n");
  EXPECT_EQ(g_Run.ExitCode, kExitFound);
  EXPECT_EQ(BootEngine::repairs, 0);  // no console, no question
  // A read error still reports the class; status 21 belongs to hard disks.
  std::memset(&a, 0, sizeof a);
  a.wStatus = qze::kBootStatusCannotRead;
  a.wOsError = 21;
  a.dwClass = qze::kBootClassUnknown;
  g_Settings.fQuiet = true;
  EXPECT_EQ(Lines(0), L" ERROR (21): cannot read record\r\nThis boot record is unknown!\r\n\r\n");
  a.wStatus = qze::kBootStatusBadOriginalPattern;
  a.dwClass = qze::kBootClassConstant;
  EXPECT_EQ(Lines(0), L"");
  g_Settings.nReportLevel = 4;
  EXPECT_EQ(Lines(0), L"This boot record contains constant values!\r\n\r\n");
}

}  // namespace
}  // namespace qz
