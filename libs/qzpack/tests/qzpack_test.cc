// The archive library: its exports as the program and other callers use
// them, member names, limits, and the formats libmspack reads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/archive_fixtures.h"
#include "fixtures/bytes.h"
#include "fixtures/scratch_dir.h"
#include "handle/archive_handle.h"
#include "handle/filespec_match.h"
#include "platform/file_version.h"
#include "platform/library.h"
#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"
#include "readers/compressed_name.h"
#include "readers/extraction_limits.h"
#include "readers/member_sink.h"
#include "support/exercise_archive.h"

namespace qz {
namespace {

using namespace qzpack;
using test::ArchiveMember;
using test::CompressData;
using test::WriteArchive;

// The built library, loaded as the program loads it.
struct Library {
  void* module = nullptr;
  ArchiveOpenWFunction open = nullptr;
  ArchiveCloseWFunction close = nullptr;
  ArchiveFindFirstFunction first = nullptr;
  ArchiveFindNextFunction next = nullptr;
  ArchiveExtractFileWFunction extract = nullptr;
  ArchiveGetTypeWFunction type = nullptr;
  ArchiveGetErrorMessageWFunction error = nullptr;
  ArchiveGetFileCountFunction count = nullptr;
  ArchiveGetExpSizeFunction expSize = nullptr;
  ArchiveGetSizeFunction size = nullptr;
  ArchiveExtractByFilespecFunction byFilespec = nullptr;
  ArchiveGetVersionInfoFunction version = nullptr;
  ArchiveGetModuleVersionInfoFunction moduleVersion = nullptr;
  ArchiveInitSupportedListFunction initList = nullptr;
  ArchiveDoneSupportedListFunction doneList = nullptr;
  ArchiveAddElementToUseListFunction addToUseList = nullptr;
  ArchiveDoneUseListFunction doneUseList = nullptr;
  ArchiveExtractToMemoryFunction toMemory = nullptr;
  ArchiveMayOpenFunction mayOpen = nullptr;
  void* useList = nullptr;

  template <typename F>
  void Resolve(const char* name, F* f) {
    void* address = nullptr;
    ASSERT_EQ(platform::GetProcAddress(module, name, &address), 0) << name;
    *f = reinterpret_cast<F>(address);
  }
  Library() {
    EXPECT_EQ(platform::LoadLibrary(QZ_ARCHIVE_LIBRARY_PATH, &module), 0);
    Resolve("ArchiveOpenW", &open);
    Resolve("ArchiveCloseW", &close);
    Resolve("ArchiveFindFirst", &first);
    Resolve("ArchiveFindNext", &next);
    Resolve("ArchiveExtractFileW", &extract);
    Resolve("ArchiveGetTypeW", &type);
    Resolve("ArchiveGetErrorMessageW", &error);
    Resolve("ArchiveGetFileCount", &count);
    Resolve("ArchiveGetExpSize", &expSize);
    Resolve("ArchiveGetSize", &size);
    Resolve("ArchiveExtractByFilespec", &byFilespec);
    Resolve("ArchiveGetVersionInfo", &version);
    Resolve("ArchiveGetModuleVersionInfo", &moduleVersion);
    Resolve("ArchiveInitSupportedList", &initList);
    Resolve("ArchiveDoneSupportedList", &doneList);
    Resolve("ArchiveAddElementToUseList", &addToUseList);
    Resolve("ArchiveDoneUseList", &doneUseList);
    Resolve(kArchiveExtractToMemoryName, &toMemory);
    Resolve(kArchiveMayOpenName, &mayOpen);
    SupportedFormatEntry* list = nullptr;
    EXPECT_EQ(initList(0, &list), 0);
    for (SupportedFormatEntry* e = list; e != nullptr; e = e->pNext) addToUseList(0, e, &useList);
    doneList(0, &list);
    EXPECT_EQ(list, nullptr);
  }
  ~Library() {
    doneUseList(0, &useList);
    platform::FreeLibrary(module);
  }
  void* Open(const std::wstring& path) {
    uint32_t format = 99, members = 99;
    const ArchiveOpenOptions options = {0, 1 << 20};
    return open(0, path.c_str(), useList, &format, &members, &options);
  }
};

std::wstring Put(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
  const std::wstring path = dir.File(name);
  platform::File file;
  EXPECT_EQ(platform::CreateExclusive(path, 0600, &file), 0);
  EXPECT_EQ(file.Write(bytes.data(), bytes.size()), 0);
  return path;
}

std::vector<std::string> MemberNames(Library& lib, void* handle) {
  std::vector<std::string> names;
  ArchiveMemberEntry* entry = nullptr;
  for (int32_t more = lib.first(handle, &entry); more != 0; more = lib.next(handle, &entry)) {
    names.emplace_back(entry->szName);
  }
  return names;
}

TEST(QzpackLibrary, VersionsAndTheSupportedList) {
  Library lib;
  uint16_t parts[4] = {};
  EXPECT_EQ(lib.version(parts), 0);
  EXPECT_EQ(std::vector<uint16_t>(parts, parts + 4), (std::vector<uint16_t>{QZ_ARCHIVE_LIBRARY_VERSION}));
  char text[64] = {};
  EXPECT_EQ(lib.moduleVersion(0, text, sizeof text), 0);
  EXPECT_EQ(std::string(text).rfind("libarchive ", 0), 0u) << text;
  EXPECT_EQ(lib.moduleVersion(1, text, sizeof text), 0);
  EXPECT_EQ(std::string(text).rfind("libmspack", 0), 0u) << text;
  EXPECT_EQ(lib.moduleVersion(2, text, sizeof text), 1);

  SupportedFormatEntry* list = nullptr;
  ASSERT_EQ(lib.initList(0, &list), 0);
  std::string all;
  for (SupportedFormatEntry* e = list; e != nullptr; e = e->pNext) all += std::string(e->szExtensions) + "|";
  lib.doneList(0, &list);
  for (const char* extension : {".zip;.jar;", ".7z|", ".gz|", ".chm|", ".??_|", ".Z|", ".iso|", ".rpm|"}) {
    EXPECT_NE(all.find(extension), std::string::npos) << extension << " in " << all;
  }
  SupportedFormatEntry unknown{};
  unknown.dwFormatId = 999;
  void* useList = nullptr;
  EXPECT_EQ(lib.addToUseList(0, &unknown, &useList), 1);
  EXPECT_EQ(useList, nullptr);
}

TEST(QzpackLibrary, VersionNoteReadBackOrNothing) {
  std::array<uint16_t, 4> parts{9, 9, 9, 9};
  EXPECT_TRUE(platform::GetFileVersion(QZ_ARCHIVE_LIBRARY_PATH, &parts));
  EXPECT_EQ(parts, (std::array<uint16_t, 4>{QZ_ARCHIVE_LIBRARY_VERSION}));
  // This test program is an ELF file without the note; a text file is no ELF file.
  ScratchDir dir;
  const std::wstring text = dir.File("notes.txt");
  platform::File file;
  ASSERT_EQ(platform::CreateExclusive(text, 0600, &file), 0);
  file.Write(
      "\x7f"
      "ELF but not really",
      20);
  file.Close();
  for (const std::wstring& path : {std::wstring(L"/proc/self/exe"), text, dir.File("missing")}) {
    parts = {9, 9, 9, 9};
    EXPECT_FALSE(platform::GetFileVersion(path, &parts));
    EXPECT_EQ(parts, (std::array<uint16_t, 4>{0, 0, 0, 0}));
  }
}

TEST(QzpackLibrary, WalkExtractAndTheCallsBesideTheWalk) {
  Library lib;
  ScratchDir dir;
  const std::string zip = WriteArchive(
      "zip", "", {{"a/one.txt", "first"}, {"sub/", "", ArchiveMember::kDirectory}, {"../two.txt", "second!"}});
  const std::wstring path = Put(dir, "x.zip", zip);
  void* h = lib.Open(path);
  ASSERT_NE(h, nullptr);
  wchar_t type[32] = {};
  EXPECT_EQ(lib.type(h, type, 32), 3);
  EXPECT_STREQ(type, L"ZIP");
  EXPECT_EQ(lib.count(h), 3);
  EXPECT_EQ(MemberNames(lib, h), (std::vector<std::string>{"a/one.txt", "sub/", "../two.txt"}));
  // A find-first after the walk starts it again.
  EXPECT_EQ(MemberNames(lib, h).size(), 3u);

  ArchiveMemberEntry* entry = nullptr;
  ASSERT_NE(lib.first(h, &entry), 0);
  EXPECT_EQ(entry->dwAttributes & kMemberNotFile, 0u);
  EXPECT_EQ(lib.expSize(h, entry), 5);
  const std::wstring out = dir.path().wstring() + L"/";
  EXPECT_EQ(lib.extract(h, entry, out.c_str(), L"a/b"), kExtractBadArgument);  // one plain name only
  EXPECT_EQ(lib.extract(h, entry, out.c_str(), L".."), kExtractBadArgument);
  Put(dir, "taken", "planted");
  EXPECT_EQ(lib.extract(h, entry, out.c_str(), L"taken"), kExtractCannotCreate);
  EXPECT_EQ(ReadBytes(dir.File("taken")), "planted");
  EXPECT_EQ(lib.extract(h, entry, out.c_str(), L"m1"), kExtractOk);
  EXPECT_EQ(ReadBytes(dir.File("m1")), "first");
  EXPECT_EQ(std::filesystem::status(dir.path() / "m1").permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(lib.extract(h, entry, out.c_str(), L"m1b"), kExtractNotCurrent) << "content is read once";
  ASSERT_NE(lib.next(h, &entry), 0);
  EXPECT_NE(entry->dwAttributes & kMemberNotFile, 0u) << "a directory";
  EXPECT_EQ(lib.extract(h, entry, out.c_str(), L"m2"), kExtractBadArgument);
  ASSERT_NE(lib.next(h, &entry), 0);
  EXPECT_EQ(lib.extract(h, entry, out.c_str(), L"m3"), kExtractOk);
  EXPECT_EQ(ReadBytes(dir.File("m3")), "second!");
  EXPECT_EQ(lib.next(h, &entry), 0);

  // By name pattern, in a pass of its own, each to its last name component.
  const std::filesystem::path into = dir.path() / "into";
  std::filesystem::create_directory(into);
  EXPECT_EQ(lib.byFilespec(h, L"*.TXT", into.wstring().c_str()), 2);
  EXPECT_EQ(ReadBytes((into / "one.txt").wstring()), "first");
  EXPECT_EQ(ReadBytes((into / "two.txt").wstring()), "second!");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "two.txt"));
  EXPECT_EQ(lib.close(h), 0);
  EXPECT_EQ(lib.close(nullptr), 1);
}

TEST(QzpackLibrary, WhatIsNoArchiveAndWhatCannotBeExtracted) {
  Library lib;
  ScratchDir dir;
  for (const std::string& plain :
       {std::string("just text\n"), std::string(100000, 'x'), std::string(), std::string(1024, '\0')}) {
    const std::wstring path = Put(dir, "p" + std::to_string(plain.size()), plain);
    EXPECT_EQ(lib.Open(path), nullptr) << plain.size();
  }
  uint32_t format = 0, members = 0;
  const std::wstring zipPath = Put(dir, "x.zip", WriteArchive("zip", "", {{"a", "b"}}));
  const std::wstring tarPath = Put(dir, "x.tar", WriteArchive("ustar", "", {{"a", "b"}}));
  EXPECT_EQ(lib.open(0, zipPath.c_str(), nullptr, &format, &members, nullptr), nullptr) << "no format in use";
  // Only the formats of the use list are opened.
  SupportedFormatEntry* list = nullptr;
  ASSERT_EQ(lib.initList(0, &list), 0);
  void* zipOnly = nullptr;
  for (SupportedFormatEntry* e = list; e != nullptr; e = e->pNext) {
    if (std::strcmp(e->szName, "ZIP") == 0) lib.addToUseList(0, e, &zipOnly);
  }
  lib.doneList(0, &list);
  void* h = lib.open(0, zipPath.c_str(), zipOnly, &format, &members, nullptr);
  EXPECT_NE(h, nullptr);
  lib.close(h);
  EXPECT_EQ(lib.open(0, tarPath.c_str(), zipOnly, &format, &members, nullptr), nullptr);
  lib.doneUseList(0, &zipOnly);
  EXPECT_EQ(zipOnly, nullptr);

  const std::wstring encrypted =
      Put(dir, "e.zip", WriteArchive("zip", "", {{"s.txt", "secret"}}, "zip:encryption=zipcrypt", "pw"));
  h = lib.Open(encrypted);
  ASSERT_NE(h, nullptr);
  ArchiveMemberEntry* entry = nullptr;
  ASSERT_NE(lib.first(h, &entry), 0);
  EXPECT_NE(entry->dwAttributes & kMemberEncrypted, 0u);
  const std::wstring out = dir.path().wstring();
  EXPECT_EQ(lib.extract(h, entry, out.c_str(), L"s"), kExtractEncrypted);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "s"));
  wchar_t why[128] = {};
  EXPECT_GT(lib.error(h, why, 128), 0);
  lib.close(h);
}

// Members extracted into memory answer as into a file, with the room given
// as their only new failure; and a file that ArchiveMayOpen turns down is
// one that ArchiveOpenW refuses.
TEST(QzpackLibrary, MembersIntoMemoryAndWhatMayOpen) {
  Library lib;
  ScratchDir dir;
  std::string zip =
      WriteArchive("zip", "", {{"a.txt", "first"}, {"big.txt", std::string(5000, 'q')}, {"c.txt", "c"}});
  void* h = lib.Open(Put(dir, "m.zip", zip));
  ASSERT_NE(h, nullptr);
  ArchiveMemberEntry* entry = nullptr;
  std::vector<uint8_t> memory(16);
  uint64_t size = 99;
  ASSERT_NE(lib.first(h, &entry), 0);
  EXPECT_EQ(lib.toMemory(h, entry, memory.data(), memory.size(), &size), kExtractOk);
  EXPECT_EQ(std::string(memory.begin(), memory.begin() + static_cast<long>(size)), "first");
  EXPECT_EQ(lib.toMemory(h, entry, memory.data(), memory.size(), &size), kExtractNotCurrent) << "read once";
  ASSERT_NE(lib.next(h, &entry), 0);
  EXPECT_EQ(lib.toMemory(h, entry, memory.data(), memory.size(), &size), kExtractNoRoom);
  EXPECT_EQ(size, 0u);
  ASSERT_NE(lib.next(h, &entry), 0) << "the walk goes on after a member with no room";
  EXPECT_EQ(lib.toMemory(h, entry, memory.data(), memory.size(), &size), kExtractOk);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(lib.toMemory(nullptr, entry, memory.data(), memory.size(), &size), kExtractBadArgument);
  lib.close(h);

  const std::wstring encrypted =
      Put(dir, "e.zip", WriteArchive("zip", "", {{"s.txt", "secret"}}, "zip:encryption=zipcrypt", "pw"));
  h = lib.Open(encrypted);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(lib.first(h, &entry), 0);
  EXPECT_EQ(lib.toMemory(h, entry, memory.data(), memory.size(), &size), kExtractEncrypted);
  lib.close(h);

  const struct {
    const char* what;
    std::string bytes;
  } files[] = {
      {"zip", zip},
      {"tar.gz", WriteArchive("ustar", "gzip", {{"a", "b"}})},
      {"7z", WriteArchive("7zip", "", {{"a", "b"}})},
      {"gzip", CompressData("gzip", "text")},
      {"zip inside a program", std::string("MZ") + std::string(3000, '\x90') + zip},
      {"text", "just text\n"},
      {"binary", std::string(20000, '\x7f')},
      {"empty", ""},
  };
  for (const auto& file : files) {
    void* opened = lib.Open(Put(dir, std::string("f-") + file.what, file.bytes));
    const bool opens = opened != nullptr;
    if (opened != nullptr) lib.close(opened);
    const int32_t may = lib.mayOpen(file.bytes.data(), file.bytes.size(), lib.useList);
    EXPECT_TRUE(may == 1 || !opens) << file.what;
    const bool plain = std::string_view(file.what) == "text" || std::string_view(file.what) == "binary";
    if (plain) {
      EXPECT_EQ(may, 0) << file.what;
    }
  }
  EXPECT_EQ(lib.mayOpen(zip.data(), zip.size(), nullptr), 0) << "no format in use";
}

TEST(QzpackLibrary, NamesAsStored) {
  Library lib;
  ScratchDir dir;
  const std::string raw = "caf\xe9-\xff.txt";  // not UTF-8: delivered byte for byte
  const std::wstring tar = Put(dir, "n.tar", WriteArchive("ustar", "", {{raw, "x"}, {"na\xc3\xafve.txt", "y"}}));
  void* h = lib.Open(tar);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MemberNames(lib, h), (std::vector<std::string>{raw, "na\xc3\xafve.txt"}));
  lib.close(h);
  const std::wstring zip =
      Put(dir, "n.zip", WriteArchive("zip", "", {{"\xe2\x82\xac.txt", "y"}}, "zip:hdrcharset=UTF-8"));
  h = lib.Open(zip);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MemberNames(lib, h), (std::vector<std::string>{"\xe2\x82\xac.txt"}));
  lib.close(h);
  const std::wstring longName = Put(dir, "l.tar", WriteArchive("pax", "", {{std::string(2000, 'n'), "x"}}));
  h = lib.Open(longName);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MemberNames(lib, h), (std::vector<std::string>{std::string(kMemberNameBytes - 1, 'n')}));
  lib.close(h);
}

// Every format and filter that libarchive also writes: recognised by content
// (the files carry no extension), the member delivered and extracted whole.
TEST(QzpackLibrary, FormatsAndCompressedFilesByContent) {
  Library lib;
  ScratchDir dir;
  const std::string content = "member content\n" + std::string(3000, 'z');
  const struct {
    const char* format;
    const char* filter;
    const char* type;
    bool raw;  // a compressed file: its member is named like the file
  } cases[] = {
      {"zip", "", "ZIP", false},      {"7zip", "", "7-Zip", false},          {"ustar", "", "TAR", false},
      {"pax", "xz", "TAR", false},    {"gnutar", "bzip2", "TAR", false},     {"newc", "", "CPIO", false},
      {"odc", "gzip", "CPIO", false}, {"iso9660", "", "ISO 9660", false},    {"argnu", "", "AR", false},
      {"xar", "", "XAR", false},      {"warc", "", "WARC", false},           {"raw", "lzma", "lzma", true},
      {"raw", "lzip", "lzip", true},  {"raw", "uuencode", "uuencode", true}, {"raw", "zstd", "Zstandard", true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.filter);
    const std::string name = "f" + std::to_string(i++);
    const std::wstring path = Put(dir, name, WriteArchive(c.format, c.filter, {{"inner.txt", content}}));
    void* h = lib.Open(path);
    ASSERT_NE(h, nullptr);
    wchar_t type[32] = {};
    lib.type(h, type, 32);
    EXPECT_EQ(platform::EncodeName(type), c.type);
    ArchiveMemberEntry* entry = nullptr;
    ASSERT_NE(lib.first(h, &entry), 0);
    if (std::strcmp(c.format, "iso9660") == 0 && (entry->dwAttributes & kMemberNotFile)) lib.next(h, &entry);
    const std::string expected = c.raw ? name : "inner.txt";
    EXPECT_NE(std::string(entry->szName).find(expected), std::string::npos) << entry->szName;
    const std::wstring out = L"out" + std::to_wstring(i);
    const int32_t rc = lib.extract(h, entry, dir.path().wstring().c_str(), out.c_str());
    EXPECT_TRUE(rc == kExtractOk || rc == kExtractSizeUnknown) << rc;
    EXPECT_EQ(ReadBytes((dir.path() / out).wstring()), content);
    lib.close(h);
  }
}

TEST(CompressedMemberName, TheFileLessItsCompressionExtensionElseTheStoredName) {
  const struct {
    const char* file;
    FormatId format;
    const char* stored;
    const char* member;
  } cases[] = {
      {"report.txt.gz", kFormatGzip, "", "report.txt"},
      {"x.Z", kFormatCompress, "", "x"},
      {"X.GZ", kFormatGzip, "other", "X"},
      {"QZ12340001.QZ$", kFormatGzip, "inner.com", "inner.com"},
      {"QZ12340001.QZ$", kFormatXz, "", "QZ12340001"},
      {".gz", kFormatGzip, "", ".gz"},
      {"noextension", kFormatBzip2, "", "noextension"},
      {"a.b.uue", kFormatUu, "", "a.b"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompressedMemberName(c.file, c.format, c.stored), c.member) << c.file;

  EXPECT_EQ(GzipStoredName(test::GzipWithName("orig.exe", "data")), "orig.exe");
  EXPECT_EQ(GzipStoredName(test::CompressData("gzip", "data")), "");
  EXPECT_EQ(GzipStoredName(std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03no-terminator", 23)), "");
}

TEST(MatchesFilespec, StarsQuestionMarksAndCase) {
  const struct {
    const wchar_t* spec;
    const wchar_t* name;
    bool match;
  } cases[] = {
      {L"*", L"", true},         {L"*.txt", L"A.TXT", true}, {L"*.txt", L"a.txt.gz", false},
      {L"a?c", L"abc", true},    {L"a?c", L"ac", false},     {L"*a*b*c*", L"xxaxxbxxcxx", true},
      {L"*.*", L"noext", false}, {L"", L"x", false},         {L"**x", L"abx", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesFilespec(c.spec, c.name), c.match) << c.spec << " " << c.name;
}

TEST(MemberSink, SizeRatioAndOutermostLimitsCutWhatIsWritten) {
  ScratchDir dir;
  const std::vector<uint8_t> block(4 << 20);
  Budget() = OutermostBudget{1, 0, false};

  // Ratio: 100 MiB out of (nearly) nothing read.
  platform::File out;
  ASSERT_EQ(platform::OpenForAppend(L"/dev/null", &out), 0);
  uint64_t input = 0;
  MemberSink bomb(&out, 1 << 20, &input);
  int32_t rc = kExtractOk;
  while (rc == kExtractOk && bomb.written() <= kRatioCheckFrom) rc = bomb.Write(block.data(), block.size());
  EXPECT_EQ(rc, kExtractOverLimit);
  EXPECT_TRUE(bomb.cutByMemberLimit());
  EXPECT_LE(bomb.written(), kRatioCheckFrom);

  // A member that reads one byte for each it writes passes the ratio and
  // stops at 2 GiB.
  Budget() = OutermostBudget{1, 0, false};
  MemberSink big(&out, 1 << 20, &input);
  rc = kExtractOk;
  while (rc == kExtractOk) {
    input += block.size();
    rc = big.Write(block.data(), block.size());
  }
  EXPECT_EQ(rc, kExtractOverLimit);
  EXPECT_EQ(big.written(), kMaxMemberBytes);

  // The outermost file's total.
  Budget() = OutermostBudget{1, kMaxBytesPerOutermostFile - 10, false};
  MemberSink last(&out, 1 << 20, &input);
  EXPECT_EQ(last.Write(block.data(), 10), kExtractOk);
  EXPECT_EQ(last.Write(block.data(), 1), kExtractOverLimit);
  EXPECT_FALSE(last.cutByMemberLimit());
  EXPECT_TRUE(Budget().fExhausted);
  Budget() = OutermostBudget{};
}

TEST(QzpackLibrary, MembersBeyondTheLimitEndTheArchive) {
  ScratchDir dir;
  std::vector<ArchiveMember> members;
  for (uint32_t i = 0; i <= kMaxMembers + 5; ++i) members.push_back({"m" + std::to_string(i), ""});
  const std::wstring path = Put(dir, "many.zip", WriteArchive("zip", "", members));
  const ExerciseResult r = ExerciseArchive(path, dir.path().wstring());
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(r.members, kMaxMembers + 1);
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.extracted, kMaxMembers);
}

// A walk that a limit ends before the archive's end delivers one more entry,
// named by the archive file, whose extraction fails with the limit: the
// members after the cut are never passed over unsaid.
TEST(QzpackLibrary, AWalkEndedByALimitReportsItsUnreadRestOnce) {
  ScratchDir dir;
  const std::wstring out = dir.path().wstring();
  struct Step {
    std::string name;
    int32_t rc;
  };
  const auto walk = [&](const std::wstring& path, uint64_t alreadyWritten) {
    std::vector<Step> steps;
    ArchiveHandle* h = OpenArchive(path, ~FormatSet{0}, 0);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return steps;
    Budget().qwWritten = alreadyWritten;
    for (bool more = FindMember(h, true); more; more = FindMember(h, false)) {
      steps.push_back({h->entry.szName, ExtractCurrent(h, out, L"m")});
      platform::RemoveFile(dir.File("m"));
    }
    CloseArchive(h);
    return steps;
  };
  const auto expect = [](const std::vector<Step>& got, const std::vector<Step>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name) << i;
      EXPECT_EQ(got[i].rc, want[i].rc) << i;
    }
  };
  // The ratio limit inside a compressed tar: the part before the cut is
  // kept, and skipping the rest would mean inflating it.
  const std::wstring bomb =
      Put(dir, "bomb.tar.bz2",
          WriteArchive("ustar", "bzip2", {{"zeros.bin", std::string(128 << 20, '\0')}, {"v.txt", "after"}}));
  expect(walk(bomb, 0), {{"zeros.bin", kExtractPartial}, {"bomb.tar.bz2", kExtractOverLimit}});
  // The outermost file's total, reached with its first member.
  const std::wstring two =
      Put(dir, "two.zip", WriteArchive("zip", "", {{"a", std::string(1000, 'a')}, {"b", "b"}}));
  expect(walk(two, kMaxBytesPerOutermostFile - 100), {{"a", kExtractOverLimit}, {"two.zip", kExtractOverLimit}});
  // A compressed file has nothing after its one member.
  const std::wstring zeros = Put(dir, "zeros.bz2", test::CompressData("bzip2", std::string(128 << 20, '\0')));
  expect(walk(zeros, 0), {{"zeros", kExtractPartial}});
}

// A family whose open, next or extract runs out of memory at the step
// the test names: two members, "a" and "b", with the content "x".
namespace failing_family {
enum class Step { kOpen, kSecondNext, kExtract };
Step g_FailAt = Step::kOpen;
struct State {
  uint64_t delivered = 0;
  int members = 0;
  std::string error;
};
void* Open(const std::wstring&, FormatSet, FormatId* format) {
  if (g_FailAt == Step::kOpen) throw std::bad_alloc();
  *format = kFormatTar;
  return new State;
}
int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<State*>(state);
  if (s->members == 2) return 0;
  if (s->members == 1 && g_FailAt == Step::kSecondNext) throw std::bad_alloc();
  member->name = s->members++ == 0 ? "a" : "b";
  return 1;
}
int32_t Extract(void*, MemberSink* sink) {
  if (g_FailAt == Step::kExtract) throw std::bad_alloc();
  if (int32_t rc = sink->Write("x", 1)) return rc;
  return sink->Finish();
}
Bid NoBid(std::string_view) { return kBidNone; }
const ReaderFamily kFamily = FamilyOf<State>("failing", NoBid, Open, Next, Extract);
}  // namespace failing_family

// Hostile tables can make a reader run out of memory: that ends its
// archive with an entry that fails, never the process.
TEST(QzpackLibrary, AReaderOutOfMemoryEndsItsArchiveNotTheProcess) {
  ScratchDir dir;
  const std::wstring path = Put(dir, "tables.bin", "tables");
  using failing_family::Step;
  struct Case {
    Step failAt;
    std::vector<std::pair<std::string, int32_t>> steps;
  };
  const Case cases[] = {
      {Step::kOpen, {{"tables.bin", kExtractDamaged}}},
      {Step::kSecondNext, {{"a", kExtractSizeUnknown}, {"tables.bin", kExtractDamaged}}},
      {Step::kExtract, {{"a", kExtractDamaged}, {"b", kExtractDamaged}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failAt));
    failing_family::g_FailAt = c.failAt;
    ArchiveHandle* h = OpenArchive(path, ~FormatSet{0}, 0, &failing_family::kFamily);
    ASSERT_NE(h, nullptr);
    std::vector<std::pair<std::string, int32_t>> steps;
    for (bool more = FindMember(h, true); more; more = FindMember(h, false)) {
      steps.emplace_back(h->entry.szName, ExtractCurrent(h, dir.path().wstring(), L"m"));
      platform::RemoveFile(dir.File("m"));
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(h->lastError, "out of memory");
    CloseArchive(h);
  }
}

// A cabinet whose folder claims 206 data blocks where it has one: libarchive
// fails the member's data and then, asked for the next header, would follow
// a null pointer. It is asked nothing more: libmspack lists what follows the
// failed member, here nothing, so the walk ends after it without a crash.
TEST(QzpackLibrary, DamagedCabinetMemberFailsWithoutAskingLibarchiveOn) {
  constexpr char kCabinet[] = "/usr/share/clamav-testfiles/clam.cab";
  if (!std::filesystem::exists(kCabinet)) GTEST_SKIP() << "clamav-testfiles is not installed";
  ScratchDir dir;
  std::string cab = ReadBytes(std::filesystem::path(kCabinet).wstring());
  ASSERT_GT(cab.size(), 41u);
  cab[40] = static_cast<char>(0xCE);  // the folder's count of data blocks
  const ExerciseResult r = ExerciseArchive(Put(dir, "damaged.cab", cab), dir.path().wstring());
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(r.members, 1u);
  EXPECT_EQ(r.failed, 1u);
}

// A KWAJ file without compression that stores its original name.
std::string KwajFile(const std::string& name, const std::string& data) {
  const size_t dot = name.find('.');
  std::string fields = name.substr(0, dot) + '\0' + name.substr(dot + 1) + '\0';
  std::string out("KWAJ\x88\xF0\x27\xD1", 8);
  test::Append16(&out, 0);                                          // stored
  test::Append16(&out, static_cast<uint32_t>(14 + fields.size()));  // data offset
  test::Append16(&out, 0x08 | 0x10);                                // name and extension present
  return out + fields + data;
}

TEST(QzpackLibrary, MsCompressFileCutInsideItsHeaderIsNoArchive) {
  ScratchDir dir;
  // libmspack frees the header's name field on this failure: the library's
  // allocations are zeroed so that it is null.
  const std::wstring path = Put(dir, "cut.ex_", std::string("KWAJ\x88\xF0\x27\xD1\x00\x27\x33", 11));
  EXPECT_FALSE(ExerciseArchive(path, dir.path().wstring()).opened);
}

TEST(QzpackLibrary, MsCompressFilesAreOneMember) {
  Library lib;
  ScratchDir dir;
  const std::wstring path = Put(dir, "SETUP.EX_", KwajFile("SETUP.EXE", "program bytes"));
  void* h = lib.Open(path);
  ASSERT_NE(h, nullptr);
  wchar_t type[32] = {};
  lib.type(h, type, 32);
  EXPECT_STREQ(type, L"MS-DOS compress");
  ArchiveMemberEntry* entry = nullptr;
  ASSERT_NE(lib.first(h, &entry), 0);
  EXPECT_STREQ(entry->szName, "SETUP.EXE");
  const int32_t rc = lib.extract(h, entry, dir.path().wstring().c_str(), L"out");
  EXPECT_TRUE(rc == kExtractOk || rc == kExtractSizeUnknown) << rc;
  EXPECT_EQ(ReadBytes(dir.File("out")), "program bytes");
  EXPECT_EQ(lib.next(h, &entry), 0);
  lib.close(h);
}

// A KWAJ file that ends inside its 14-byte header is no archive, and
// reading it frees nothing that libmspack never set.
TEST(QzpackLibrary, KwajHeaderCutShortIsNoArchive) {
  ScratchDir dir;
  const std::string magic("KWAJ\x88\xF0\x27\xD1", 8);
  int n = 0;
  for (const std::string& tail : {std::string(), std::string(1, '\0'), std::string(5, '\xff')}) {
    const std::wstring path = Put(dir, "cut" + std::to_string(++n), magic + tail);
    EXPECT_FALSE(ExerciseArchive(path, dir.path().wstring(), kAllFormats, &kMspackFamily).opened) << n;
  }
}

}  // namespace
}  // namespace qz
