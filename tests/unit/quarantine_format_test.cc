#include "quarantine/quarantine_format.h"

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/bytes.h"
#include "fixtures/file_faults.h"
#include "fixtures/scratch_dir.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "quarantine/quarantine_name.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::Le32Bytes;

class QuarantineFormat : public ::testing::Test {
 protected:
  void TearDown() override { platform::g_FileOps = platform::kSystemFileOps; }
  std::wstring Path(const char* name) const { return scratch_.File(name); }
  void WriteBytes(const char* name, const std::string& bytes) const { qz::WriteBytes(dir_ / name, bytes); }
  std::string ReadBytes(const char* name) const { return qz::ReadBytes(Path(name)); }

  ScratchDir scratch_;
  const fs::path& dir_ = scratch_.path();
};

// A header laid out field by field from the format's table.
std::string HeaderImage(uint32_t data_offset, uint32_t path_size, uint32_t extra_size, uint32_t flags,
                        const std::string& detection = "") {
  std::string h = std::string("Norquel Qua\0", 12) + Le32Bytes(0) + Le32Bytes(data_offset) + Le32Bytes(path_size) +
                  Le32Bytes(extra_size) + Le32Bytes(flags) + std::string(20, '\0') + Le32Bytes(1) + Le32Bytes(0) +
                  std::string(96, '\0');
  h += detection + std::string(60 - detection.size(), '\0') + Le32Bytes(0);
  return h;
}

int WriteQuarantineFile(const std::wstring& path, std::wstring_view original, const std::string& extra,
                        const std::string& data) {
  platform::File file;
  if (platform::CreateExclusive(path, 0600, &file) != 0) return -1;
  QuaHeaderTail tail = MakeQuaHeaderTail(static_cast<uint32_t>(extra.size()), L"W32/Foo");
  if (WriteQuarantineHeader(original, &file, tail, extra.data()) != 0) return 1;
  std::string scrambled = data;
  ScrambleBuffer(scrambled.data(), scrambled.size());
  return file.Write(scrambled.data(), scrambled.size());
}

TEST_F(QuarantineFormat, HeaderPathAndExtraDataAreWhereTheTableSays) {
  // "/q/\u00E4" + U+1F600: six UTF-16 units with the surrogate pair; pathSize 2 * 6 + 2.
  const std::wstring original = L"/q/\u00E4\U0001F600";
  const std::string extra = MakeQuaExtraData(L"host");
  ASSERT_EQ(extra, std::string("host\0", 5));
  ASSERT_EQ(WriteQuarantineFile(Path("f.qua"), original, extra, "AB"), 0);
  const std::string want = HeaderImage(220 + 14 + 5, 14, 5, 1, "W32/Foo") +
                           std::string("/\0q\0/\0\xE4\0\x3D\xD8\x00\xDE\0\0", 14) + std::string("host\0", 5) +
                           std::string{char('A' ^ 0xA5), char('B' ^ 0xA5)};
  EXPECT_EQ(ReadBytes("f.qua"), want);
}

TEST_F(QuarantineFormat, DetectionNameIsCutToWholeCharactersOf59Bytes) {
  QuaHeaderTail tail = MakeQuaHeaderTail(0, std::wstring(58, L'x') + L"\u00E4yz");
  const uint8_t* name = tail.bytes + (kQuaDetectionNameOffset - kQuaHeaderTailOffset);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), 60), std::string(58, 'x') + '\0' + '\0');
  EXPECT_EQ(MakeQuaExtraData(L""), "");
  EXPECT_EQ(MakeQuaExtraData(std::wstring(61, L'h')).size(), 62u);
  EXPECT_EQ(MakeQuaExtraData(std::wstring(62, L'h')), "");
}

TEST_F(QuarantineFormat, ReaderChecks) {
  struct Case {
    const char* what;
    std::string bytes;
    int rc;
  };
  const std::string header = HeaderImage(220, 0, 0, 1);
  std::string wrong_nul = header;
  wrong_nul[11] = ' ';
  const Case cases[] = {
      {"220 bytes", header, 1},
      {"221 bytes, empty path, no data", header + "x", 0},
      {"variable part 65664", HeaderImage(220 + 65664, 65000, 664, 1) + std::string(65665, 'p'), 1},
      {"variable part 65663", HeaderImage(220 + 65663, 65000, 663, 1) + std::string(65664, 'p'), 0},
      {"variable part reaches dataOffset", HeaderImage(10, 6, 4, 1) + std::string(20, 'p'), 1},
      {"variable part below dataOffset", HeaderImage(11, 6, 4, 1) + std::string(20, 'p'), 0},
      {"sizes wrap at 32 bits", HeaderImage(300, 0xFFFFFFFF, 2, 1) + std::string(200, 'p'), 1},
      {"variable part past the end", HeaderImage(300, 40, 0, 1) + std::string(10, 'p'), 1},
      {"wrong dataOffset passes the reader", HeaderImage(400, 2, 0, 1) + std::string(20, 'p'), 0},
      {"magic differs in its NUL, passes the reader", wrong_nul + "x", 0},
  };
  for (const Case& c : cases) {
    WriteBytes("r.qua", c.bytes);
    QuarantineHeader h;
    QuaBlock variable;
    EXPECT_EQ(ReadQuarantineHeader(Path("r.qua"), &h, &variable), c.rc) << c.what;
    EXPECT_EQ(variable != nullptr, c.rc == 0) << c.what;
  }
  QuarantineHeader h;
  QuaBlock variable;
  WriteBytes("r.qua", HeaderImage(400, 2, 0, 1) + std::string(20, 'p'));
  ASSERT_EQ(ReadQuarantineHeader(Path("r.qua"), &h, &variable), 0);
  EXPECT_TRUE(h.HasMagic());
  EXPECT_FALSE(h.HasConsistentDataOffset());
  WriteBytes("r.qua", wrong_nul + "x");
  ASSERT_EQ(ReadQuarantineHeader(Path("r.qua"), &h, &variable), 0);
  EXPECT_FALSE(h.HasMagic());
  EXPECT_TRUE(h.HasConsistentDataOffset());
  EXPECT_EQ(ReadQuarantineHeader(Path("missing.qua"), &h, &variable), 1);
}

TEST_F(QuarantineFormat, RoundTripOfHeaderPathExtraAndData) {
  for (size_t length : {0, 1, 4095, 4096, 4097, 3 * 4096}) {
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i * 7 + length);
    const std::wstring original = L"/src/dir/\u00FC-" + std::to_wstring(length);
    fs::remove(dir_ / "t.qua");
    ASSERT_EQ(WriteQuarantineFile(Path("t.qua"), original, std::string("pc\0", 3), data), 0);

    QuarantineHeader h;
    QuaBlock variable;
    ASSERT_EQ(ReadQuarantineHeader(Path("t.qua"), &h, &variable), 0);
    EXPECT_TRUE(h.HasMagic());
    EXPECT_TRUE(h.HasConsistentDataOffset());
    EXPECT_EQ(StoredQuarantinePath(h, variable.get()), original);
    EXPECT_STREQ(reinterpret_cast<const char*>(variable.get() + h.PathSize()), "pc");
    std::string back = ReadBytes("t.qua").substr(h.DataOffset());
    ScrambleBuffer(back.data(), back.size());
    EXPECT_EQ(back, data) << length;
  }
}

TEST_F(QuarantineFormat, HeadersTheReaderWouldRefuseAreNotWritten) {
  // 2 x 32826 + 2 = 65654 bytes of path; with 10 bytes of extra data the
  // variable part reaches 65664, which no reader accepts.
  const std::wstring original = L"/" + std::wstring(32825, L'p');
  EXPECT_EQ(WriteQuarantineFile(Path("long.qua"), original, std::string("pc-name") + std::string(3, '\0'), "data"),
            1);
  fs::remove(dir_ / "long.qua");
  EXPECT_EQ(WriteQuarantineFile(Path("long.qua"), original, std::string("pc-name") + std::string(2, '\0'), "data"),
            0);
  QuarantineHeader h;
  QuaBlock variable;
  EXPECT_EQ(ReadQuarantineHeader(Path("long.qua"), &h, &variable), 0);
}

TEST_F(QuarantineFormat, NarrowStoredPathIsWidenedByteByByte) {
  QuarantineHeader h;
  h.Set(kQuaPathSizeOffset, 5);
  const uint8_t variable[] = {'/', 0xE4, 'b', 'c', 'd', 0, 0};
  EXPECT_EQ(StoredQuarantinePath(h, variable), L"/\u00E4bc");  // last byte forced to NUL
}

TEST_F(QuarantineFormat, ScrambleIsItsOwnInverseAndChangesEveryByte) {
  std::string data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
  std::string scrambled = data;
  ScrambleBuffer(scrambled.data(), scrambled.size());
  for (size_t i = 0; i < data.size(); ++i) EXPECT_NE(scrambled[i], data[i]);
  ScrambleBuffer(scrambled.data(), scrambled.size());
  EXPECT_EQ(scrambled, data);
}

TEST_F(QuarantineFormat, NamesFollowTheNumberRule) {
  const std::pair<const wchar_t*, uint32_t> cases[] = {{L"C:\\a\\b.c", 0x0062005c},
                                                       {L"C:\\a\\b.exe", 0x0065002e},
                                                       {L"/a/b.c", 0x0062002f},
                                                       {L"/a/b.exe", 0x0065002e},
                                                       {L"/x/file.txt", 0x006c0069},
                                                       {L"abcdef", 0x00630062},
                                                       {L"/a.c", 0},
                                                       {L"", 0}};
  for (const auto& [source, number] : cases) EXPECT_EQ(QuarantineNameNumber(source), number) << source;

  std::wstring path = dir_.wstring() + L"/";
  std::wstring name;
  ASSERT_EQ(MakeQuarantineName(&path, &name, L"C:\\a\\b.c"), 0);
  EXPECT_EQ(name, L"0062005c.qua");
  EXPECT_EQ(path, dir_.wstring() + L"/0062005c.qua");
  WriteBytes("0062005c.qua", "taken");
  WriteBytes("0062005d.qua", "taken");
  path = dir_.wstring() + L"/";
  ASSERT_EQ(MakeQuarantineName(&path, &name, L"C:\\a\\b.c"), 0);
  EXPECT_EQ(name, L"0062005e.qua");
  EXPECT_EQ(path, dir_.wstring() + L"/0062005e.qua");
}

TEST_F(QuarantineFormat, MarkSetsTheFlagOnce) {
  ASSERT_EQ(WriteQuarantineFile(Path("m.qua"), L"/o", "", "data"), 0);
  const std::string before = ReadBytes("m.qua");
  ASSERT_EQ(MarkQuarantineFile(Path("m.qua"), QUA_FLAG_RESTORED), 0);
  std::string want = before;
  want[28] = 1 | 16;
  EXPECT_EQ(ReadBytes("m.qua"), want);
  ASSERT_EQ(MarkQuarantineFile(Path("m.qua"), QUA_FLAG_RESTORED), 0);
  EXPECT_EQ(ReadBytes("m.qua"), want);
  EXPECT_EQ(MarkQuarantineFile(Path("missing.qua"), QUA_FLAG_RESTORED), 1);
  WriteBytes("short.qua", "Norquel Qua");
  EXPECT_EQ(MarkQuarantineFile(Path("short.qua"), QUA_FLAG_RESTORED), 1);
}

TEST_F(QuarantineFormat, CreationIsExclusive) {
  WriteBytes("exists.qua", "x");
  platform::File file;
  EXPECT_EQ(platform::CreateExclusive(Path("exists.qua"), 0600, &file), platform::kErrFileExists);
  fs::create_symlink(dir_ / "target", dir_ / "link.qua");
  EXPECT_NE(platform::CreateExclusive(Path("link.qua"), 0600, &file), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(fs::exists(dir_ / "target"));
  EXPECT_EQ(platform::g_FileOps.open(&file, Path("x.qua"), 5, 0), platform::kErrInvalidParameter);
  EXPECT_FALSE(file.IsOpen());
}

// Each operation failing in turn makes the routine that uses it fail.
using namespace file_faults;
using platform::g_FileOps;

TEST_F(QuarantineFormat, EachFailingOperationIsReported) {
  ASSERT_EQ(WriteQuarantineFile(Path("ok.qua"), L"/orig", std::string("pc\0", 3), "data"), 0);
  for (int nth = 0; nth < 3; ++nth) {  // header, path, extra data
    g_FileOps = kSystemFileOps;
    fs::remove(dir_ / "w.qua");
    platform::File file;
    ASSERT_EQ(platform::CreateExclusive(Path("w.qua"), 0600, &file), 0);
    g_FileOps.write = FailWrite;
    g_calls_left = nth;
    EXPECT_EQ(WriteQuarantineHeader(L"/orig", &file, MakeQuaHeaderTail(3, L"x"), "pc"), 1) << nth;
  }
  struct Case {
    const char* what;
    void (*install)();
    int calls_before;
  };
  const Case read_cases[] = {
      {"open", [] { g_FileOps.open = FailOpen; }, 0},
      {"length", [] { g_FileOps.length = FailLength; }, 0},
      {"read header", [] { g_FileOps.read = FailRead; }, 0},
      {"read variable part", [] { g_FileOps.read = FailRead; }, 1},
      {"allocate", [] { g_FileOps.allocate = FailAllocate; }, 0},
  };
  for (const Case& c : read_cases) {
    g_FileOps = kSystemFileOps;
    c.install();
    g_calls_left = c.calls_before;
    QuarantineHeader h;
    QuaBlock variable;
    EXPECT_EQ(ReadQuarantineHeader(Path("ok.qua"), &h, &variable), 1) << c.what;
  }
  const Case mark_cases[] = {
      {"open", [] { g_FileOps.open = FailOpen; }, 0},
      {"read", [] { g_FileOps.read = FailRead; }, 0},
      {"seek", [] { g_FileOps.seek = FailSeek; }, 0},
      {"write", [] { g_FileOps.write = FailWrite; }, 0},
  };
  const std::string before = ReadBytes("ok.qua");
  for (const Case& c : mark_cases) {
    g_FileOps = kSystemFileOps;
    c.install();
    g_calls_left = c.calls_before;
    EXPECT_EQ(MarkQuarantineFile(Path("ok.qua"), QUA_FLAG_RESTORED), 1) << c.what;
    EXPECT_EQ(ReadBytes("ok.qua"), before) << c.what;
  }
  g_FileOps = kSystemFileOps;
  g_FileOps.access = [](const std::wstring&, int) { return int(Due() ? 2 : 0); };
  g_calls_left = 2;  // two names taken
  std::wstring path = L"/q/";
  std::wstring name;
  ASSERT_EQ(MakeQuarantineName(&path, &name, L"/a/b.exe"), 0);
  EXPECT_EQ(name, L"00650030.qua");
}

}  // namespace
}  // namespace qz
