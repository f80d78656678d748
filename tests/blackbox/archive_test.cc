// Scanning inside archives with -z: member lines, nesting and its limit,
// members passed over or not extracted, bombs, hostile names, the actions on
// an archive with a finding, and the loading of the archive library.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <tuple>

#include "fixtures/archive_fixtures.h"
#include "fixtures/bytes.h"
#include "harness/installation.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

constexpr char kBody[] = "QZ-TEST-ARCHIVE-MEMBER-BODY";

std::string Virus() { return std::string("MEMBER HOST PROGRAM\n") + kBody + "\n"; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// An installation whose definitions know the member test virus, with a
// temporary directory of its own.
struct ArchiveScan : Installation {
  fs::path temp;

  ArchiveScan() {
    const RunResult compiled = CompileDefinitions("version 1.0.0.1\ndate 2025-06-30\nfup 1\n", "",
                                                  std::string("W32/TestArc.A:0:*:") + HexOf(kBody) + "\n");
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
    temp = box.MakeDir("tmp");
  }
  std::string Put(const std::string& relative, const std::string& content) {
    return box.Write(relative, content).string();
  }
  RunResult Scan(const std::vector<std::string>& args, RunOptions options = {}) {
    options.env["TEMP"] = temp.string() + "/";
    return Run(args, options);
  }
  bool TempIsEmpty() const { return fs::is_empty(temp); }
};

std::string Alert(const std::string& outer, const std::string& member) {
  return "ALERT: [W32/TestArc.A] " + outer + " --> " + member +
         " <<< Contains detection pattern of the Windows virus W32/TestArc.A\n";
}

// An archive nested `levels` deep: level 0 is the file itself, the
// innermost archive holds the virus.
std::string Nested(int levels) {
  std::string data = Virus();
  std::string name = "v.com";
  for (int i = levels - 1; i >= 0; --i) {
    data = WriteArchive("zip", "", {{name, data}});
    name = "level" + std::to_string(i) + ".zip";
  }
  return data;
}

TEST(Archives, InfectedZipMemberAmongCleanOnes) {
  ArchiveScan s;
  const std::string zip =
      s.Put("x.zip", WriteArchive("zip", "", {{"a.txt", "clean"}, {"bad.com", Virus()}, {"z.txt", "clean too"}}));
  RunResult r = s.Scan({zip});
  EXPECT_EQ(r.exitCode, 0) << "the compressed member is found only inside: " << r.out;

  r = s.Scan({"-z", zip});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  const std::string out = MaskScanTime(AfterBanner(r.out));
  EXPECT_NE(out.find("QZPack-Version: " QZ_ARCHIVE_VERSION "\nVDF version: "), std::string::npos) << out;
  EXPECT_NE(out.find(zip + "\n Date: "), std::string::npos) << out;
  EXPECT_EQ(Count(out, Alert(zip, "bad.com")), 1u) << out;
  EXPECT_NE(out.find("       files:        4\n      alerts:        1\n"), std::string::npos) << out;
  EXPECT_TRUE(s.TempIsEmpty());

  RunOptions german;
  german.env["LANG"] = "de";
  r = s.Scan({"-z", "-rs", zip}, german);
  EXPECT_NE(r.out.find("ALARM: [W32/TestArc.A] " + zip + " --> bad.com <<< "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" Datum: "), std::string::npos) << "single-line mode shows no header";
}

TEST(Archives, NestedAndCompressedMembersNameTheOutermostFileAndTheirOwnName) {
  ArchiveScan s;
  const std::string innerGz = GzipWithName("inner.com", Virus());
  // Inside an archive, a compressed member that stores no name is named
  // after the member it is, never after its temporary copy.
  const std::string middle =
      WriteArchive("zip", "", {{"inner.com.gz", innerGz}, {"nameless.com.bz2", CompressData("bzip2", Virus())}});
  const std::string outer = s.Put("d/outer.tar.gz", WriteArchive("ustar", "gzip", {{"middle.zip", middle}}));
  // Compressed files that hold no archive: one member, named by the file.
  const struct {
    const char* file;
    const char* filter;
    const char* member;
  } singles[] = {
      {"report.com.xz", "xz", "report.com"}, {"x.bz2", "bzip2", "x"},       {"old.Z", "compress", "old"},
      {"data.zst", "zstd", "data"},          {"l.com.lz4", "lz4", "l.com"},
  };
  for (const auto& single : singles) s.Put(std::string("d/") + single.file, CompressData(single.filter, Virus()));
  const std::string plain = s.Put("d/plain.txt", "no archive here\n");

  const RunResult r = s.Scan({"-z", "-r3", (s.box / "d").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(Alert(outer, "inner.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(outer, "nameless.com")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("/QZ"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("--> QZ"), std::string::npos) << r.out;
  for (const char* level : {"/middle.zip\n", "/inner.com.gz\n"}) {
    EXPECT_NE(r.out.find(outer + level), std::string::npos) << level << r.out;
  }
  for (const auto& single : singles) {
    const std::string path = (s.box / "d" / single.file).string();
    EXPECT_NE(r.out.find(Alert(path, single.member)), std::string::npos) << single.file << r.out;
  }
  EXPECT_EQ(r.out.find(plain + "/"), std::string::npos) << "a plain file has no members";
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  // 7 files, 5 members of the nested archive, 5 single members.
  EXPECT_NE(r.out.find("       files:       17\n"), std::string::npos) << r.out;
  EXPECT_TRUE(s.TempIsEmpty());
}

TEST(Archives, TenLevelsAreOpenedAndTheNextIsNot) {
  ArchiveScan s;
  const std::string eleven = s.Put("eleven.zip", Nested(11));
  const std::string twelve = s.Put("twelve.zip", Nested(12));
  const std::string warning = "WARNING: maximum recursion level achieved.\n";

  RunResult r = s.Scan({"-z", eleven});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(Alert(eleven, "v.com") + warning), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.out, warning), 1u) << r.out;
  EXPECT_NE(r.out.find("    warnings:        1\n"), std::string::npos) << r.out;

  // What lies below the tenth level was not looked at: the scan is incomplete.
  r = s.Scan({"-z", twelve});
  EXPECT_EQ(r.exitCode, 103) << r.out;
  EXPECT_EQ(Count(r.out, warning), 1u) << r.out;
  EXPECT_EQ(r.out.find("ALERT"), std::string::npos) << r.out;
  EXPECT_TRUE(s.TempIsEmpty());
}

TEST(Archives, DirectoriesAndLinksArePassedOver) {
  ArchiveScan s;
  const std::string tar = s.Put("t.tar", WriteArchive("pax", "",
                                                      {{"d/", "", ArchiveMember::kDirectory},
                                                       {"d/link.com", "../elsewhere.com", ArchiveMember::kSymlink},
                                                       {"d/f.txt", "clean"}}));
  const RunResult r = s.Scan({"-z", "-r3", tar});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find(tar + "/d/f.txt\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(tar + "/d/\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("link.com"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("       files:        2\n"), std::string::npos) << r.out;
}

TEST(Archives, EncryptedAndTruncatedMembersAreNotExtractedAndTheWalkGoesOn) {
  ArchiveScan s;
  const std::string encrypted =
      s.Put("e.zip", WriteArchive("zip", "", {{"secret.com", Virus()}, {"after.com", Virus()}},
                                  "zip:encryption=zipcrypt", "password"));
  std::string tar =
      WriteArchive("ustar", "", {{"one.com", Virus()}, {"two.com", Virus() + std::string(8000, 'x')}});
  tar.resize(512 + 512 + 512 + 2000);  // one.com whole, two.com cut inside its data
  const std::string truncated = s.Put("cut.tar", tar);

  RunResult r = s.Scan({"-z", "-r3", encrypted});
  EXPECT_NE(r.out.find("WARNING: archive \"secret.com\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"after.com\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    warnings:        2\n"), std::string::npos) << r.out;

  r = s.Scan({"-z", truncated});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(Alert(truncated, "one.com") + "WARNING: archive \"two.com\" could not be extracted.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(s.TempIsEmpty());
}

// Text that no compressor shrinks much, so a stream of it spans several
// blocks of every format.
std::string Incompressible(size_t size) {
  std::string text(size, ' ');
  uint32_t x = 12345;
  for (char& c : text) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return text;
}

TEST(Archives, CutStreamsAreNotExtractedAndWhatWasDecodedIsScanned) {
  ArchiveScan s;
  const std::string padding = Incompressible(1200 * 1024);
  for (const char* filter : {"gzip", "bzip2", "xz", "zstd"}) {
    const std::string alone = CompressData(filter, Virus() + padding);
    const std::string tar = WriteArchive("ustar", filter, {{"v.com", Virus()}, {"pad.txt", padding}});
    for (size_t cut : {1, 8, 16}) {
      SCOPED_TRACE(std::string(filter) + " cut by " + std::to_string(cut));
      const std::string stream = s.Put("v.com.cut", alone.substr(0, alone.size() - cut));
      RunResult r = s.Scan({"-z", stream});
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_NE(r.out.find("WARNING: archive \"v.com\" could not be extracted.\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(Alert(stream, "v.com")), std::string::npos) << r.out;

      const std::string archive = s.Put("t.tar.cut", tar.substr(0, tar.size() - cut));
      r = s.Scan({"-z", archive});
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_NE(r.out.find(Alert(archive, "v.com")), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("could not be extracted.\n"), std::string::npos) << r.out;
      EXPECT_TRUE(s.TempIsEmpty());
    }
  }
  // A 7z whose header at its end is cut cannot be listed at all: that is
  // said, and the run is not clean.
  const std::string seven = WriteArchive("7zip", "", {{"v.com", Virus()}});
  const std::string cut7z = s.Put("cut.7z", seven.substr(0, seven.size() - 1));
  const RunResult r = s.Scan({"-z", cut7z});
  EXPECT_EQ(r.exitCode, 103) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"cut.7z\" could not be extracted.\n"), std::string::npos) << r.out;
}

// Passing over the rest of a bomb inside a compressed tar would mean
// inflating it: the walk ends there, and the members after it are said.
TEST(Archives, AMemberCutByALimitNeverEndsItsArchiveSilently) {
  ArchiveScan s;
  const std::string tar =
      s.Put("bomb.tar.xz",
            WriteArchive("ustar", "xz", {{"zeros.bin", std::string(128 << 20, '\0')}, {"v.com", Virus()}}));
  const RunResult r = s.Scan({"-z", tar});
  EXPECT_EQ(r.exitCode, 103) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"zeros.bin\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"bomb.tar.xz\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(s.TempIsEmpty());
}

// A 1 KB i386 program whose entry point lies in a writable section, so the
// engine emulates its stub, which loops until the emulation's time runs out.
std::string LoopingProgram() {
  std::string p(1024, '\0');
  const auto put = [&p](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[at + i] = static_cast<char>(value >> (8 * i));
  };
  p.replace(0, 2, "MZ");
  put(0x3C, 0x80, 4);
  p.replace(0x80, 4, std::string("PE\0\0", 4));
  put(0x84, 0x14C, 2);   // i386
  put(0x86, 1, 2);       // one section
  put(0x94, 0xE0, 2);    // optional header size
  put(0x96, 0x0102, 2);  // executable, 32-bit
  const size_t opt = 0x98;
  put(opt, 0x10B, 2);
  put(opt + 16, 0x1000, 4);    // entry point
  put(opt + 28, 0x400000, 4);  // image base
  put(opt + 32, 0x1000, 4);    // section alignment
  put(opt + 36, 0x200, 4);     // file alignment
  put(opt + 40, 4, 2);
  put(opt + 48, 4, 2);
  put(opt + 56, 0x2000, 4);  // image size
  put(opt + 60, 0x200, 4);   // headers size
  put(opt + 68, 2, 2);       // subsystem
  put(opt + 92, 16, 4);      // data directories
  const size_t section = opt + 0xE0;
  p.replace(section, 5, ".text");
  put(section + 8, 0x1000, 4);       // virtual size
  put(section + 12, 0x1000, 4);      // virtual address
  put(section + 16, 0x200, 4);       // raw size
  put(section + 20, 0x200, 4);       // raw offset
  put(section + 36, 0xE0000020, 4);  // code, readable, writable, executable
  p[0x200] = '\xEB';                 // jmp $
  p[0x201] = '\xFE';
  return p;
}

// A few KB can hold millions of members at every depth, each costing time
// (an emulation, a temporary file): the file's budget of objects, of
// emulation or of time ends its walk with one line naming it, what was
// found before still counts, and the run goes on with the next file. The
// default work budgets scale with the file's size, so a small hostile file
// ends long before the wall clock's floor.
TEST(Archives, AFileOverItsBudgetIsNamedOnceAndTheRunGoesOn) {
  ArchiveScan s;
  std::vector<ArchiveMember> empties;
  for (int i = 0; i < 1000; ++i) empties.push_back({"e" + std::to_string(i), ""});
  const std::string inner = WriteArchive("ustar", "xz", empties);
  std::vector<ArchiveMember> members = {{"first.com", Virus()}};
  for (int i = 0; i < 100; ++i) members.push_back({"inner" + std::to_string(i) + ".tar.xz", inner});
  const std::string hostile = s.Put("empties.tar.xz", WriteArchive("ustar", "xz", members));
  std::vector<ArchiveMember> looping = {{"first.com", Virus()}};
  for (int i = 0; i < 300; ++i) looping.push_back({"p" + std::to_string(i) + ".exe", LoopingProgram()});
  const std::string programs = s.Put("programs.tar.xz", WriteArchive("ustar", "xz", looping));
  const std::string after = s.Put("after.com", Virus());
  struct Case {
    std::map<std::string, std::string> env;  // empty: the defaults
    const std::string& file;
    const char* why;
    int seconds;  // the run ends sooner
  };
  // Under the defaults the work budgets end these files long before the
  // wall clock's 10 s floor; a sanitized build starts each run slower.
#ifdef QZ_SANITIZED
  const int soon = 9;
#else
  const int soon = 5;
#endif
  const char* const objects = "it holds more objects than one file may";
  const char* const time = "the time allowed for one file ran out";
  const std::string many = "1000000000";
  for (const Case& c :
       {Case{{{"QZCLS_FILE_OBJECTS", "5000"}}, hostile, objects, 10},
        Case{{{"QZCLS_FILE_SECONDS", "1"}, {"QZCLS_FILE_OBJECTS", many}}, hostile, time, 10},
        Case{{}, hostile, objects, soon}, Case{{}, programs, time, soon},
        Case{{{"QZCLS_FILE_EMULATION_MS", "100"}}, programs, time, soon},
        Case{{{"QZCLS_FILE_SECONDS", "1"}, {"QZCLS_FILE_EMULATION_MS", many}}, programs, time, 10}}) {
    SCOPED_TRACE(c.file + (c.env.empty() ? " defaults" : " " + c.env.begin()->first));
    RunOptions options;
    for (const auto& [name, value] : c.env) options.env[name] = value;
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = s.Scan({"-z", c.file, after}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.seconds));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(Count(r.out, Alert(c.file, "first.com")), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "WARNING: \"" + c.file + "\" was not scanned completely: " + c.why + ".\n"), 1u)
        << r.out;
    EXPECT_NE(r.out.find("ALERT: [W32/TestArc.A] " + after), std::string::npos) << r.out;
    EXPECT_TRUE(s.TempIsEmpty());
  }
}

// The mail reader's library builds every header and part of a message
// before the first is read (gigabytes for millions of empty ones): such a
// message is refused whole, with its line, before it is parsed.
TEST(Archives, AMessageOfMillionsOfPartsOrHeadersIsRefusedBeforeItIsParsed) {
  ArchiveScan s;
  const std::string head = "From: a@example.org\nTo: b@example.org\nMIME-Version: 1.0\n";
  const std::string mixed = head + "Content-Type: multipart/mixed; boundary=\"b\"\n\n";
  std::string parts = mixed, headers = head, messages = mixed;
  for (int i = 0; i < 200001; ++i) {
    parts += "--b\n\n";
    headers += "X: y\n";
  }
  for (int i = 0; i < 50001; ++i) messages += "--b\nContent-Type: message/rfc822\n\nFrom: a@b\nTo: c@d\n\n";
  for (const auto& [name, mail] :
       {std::pair{"parts.eml", parts + "--b--\n"}, std::pair{"headers.eml", headers + "\n"},
        std::pair{"messages.eml", messages + "--b--\n"}}) {
    SCOPED_TRACE(name);
    const std::string path = s.Put(name, mail);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = s.Scan({"-z", path});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.exitCode, 103) << r.out;
    EXPECT_EQ(Count(r.out, std::string("WARNING: archive \"") + name + "\" could not be extracted.\n"), 1u)
        << r.out;
  }
}

// A zip's members stand on their own: damage to one ends only that member.
TEST(Archives, DamagedZipMemberIsReportedAndTheNextMemberIsScanned) {
  ArchiveScan s;
  std::string zip = WriteArchive(
      "zip", "", {{"first.txt", std::string(20000, 'q') + "first member text"}, {"second.com", Virus()}});
  // The first byte of first.txt's deflate data: a final block of the
  // reserved type, which no decoder reads past.
  ASSERT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
  const size_t data = 30 + static_cast<uint8_t>(zip[26]) + (static_cast<uint8_t>(zip[27]) << 8) +
                      static_cast<uint8_t>(zip[28]) + (static_cast<uint8_t>(zip[29]) << 8);
  zip[data] = '\x07';
  const std::string path = s.Put("damaged.zip", zip);

  const RunResult r = s.Scan({"-z", path});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"first.txt\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(path, "second.com")), std::string::npos) << r.out;
  EXPECT_TRUE(s.TempIsEmpty());
}

// A run ended from outside (a time-out, a service manager, the terminal
// going away) takes the member it was scanning out of the temporary
// directory with it.
TEST(Archives, TerminationRemovesTheMemberBeingScanned) {
  ArchiveScan s;
  const std::string tar =
      s.Put("big.tar.gz", WriteArchive("ustar", "gzip", {{"zeros.bin", std::string(99 << 20, '\0')}}));
  RunOptions options;
  options.env["TEMP"] = s.temp.string() + "/";
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_TRUE(RunUntil(
        QzclsPath(), {"-z", tar}, options, [&] { return !s.TempIsEmpty(); }, signal));
    EXPECT_TRUE(s.TempIsEmpty());
  }
}

TEST(Archives, EveryZipOfAFileThatHoldsSeveralIsRead) {
  ArchiveScan s;
  const std::string series =
      s.Put("series.zip", WriteArchive("zip", "", {{"readme.txt", "clean"}, {"first.com", Virus()}}) +
                              WriteArchive("zip", "", {}) + WriteArchive("zip", "", {{"second.com", Virus()}}) +
                              WriteArchive("zip", "", {{"third.com", Virus()}}, "zip:compression=store"));
  const RunResult r = s.Scan({"-z", series});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  for (const char* member : {"first.com", "second.com", "third.com"}) {
    EXPECT_EQ(Count(r.out, Alert(series, member)), 1u) << member << r.out;
  }
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
}

// An image without Rock Ridge is read through its Joliet tree; a file only
// the primary tree lists is read too, and a file of both trees once.
TEST(Archives, ImageFilesMissingFromTheJolietTreeAreReadFromThePrimaryTree) {
  ArchiveScan s;
  std::string iso = WriteArchive("iso9660", "", {{"a_long_name_first.com", Virus()}, {"second.com", Virus()}},
                                 "iso9660:!rockridge");
  // Hide second.com, the last record of the Joliet root, by giving it no length.
  const std::string joliet = std::string("\0s\0e\0c\0o\0n\0d\0.\0c\0o\0m", 20);
  const size_t name = iso.find(joliet);
  ASSERT_NE(name, std::string::npos);
  ASSERT_EQ(iso.find(joliet, name + 1), std::string::npos);
  iso[name - 33] = '\0';
  const std::string path = s.Put("image.iso", iso);
  const RunResult r = s.Scan({"-z", path});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(Count(r.out, Alert(path, "a_long_name_first.com")), 1u) << r.out;
  EXPECT_EQ(Count(r.out, Alert(path, "SECOND.COM")), 1u) << r.out;
  EXPECT_EQ(Count(r.out, path + " --> "), 2u) << "each file once: " << r.out;
}

// A zip split in two: x.z01 (the split marker and the first bytes) and
// x.zip (the rest, its end record saying it is the second part).
TEST(Archives, SplitZipIsReadFromItsPartsBesideEachOther) {
  ArchiveScan s;
  const std::string zip =
      WriteArchive("zip", "", {{"one.com", Virus()}, {"two.com", Virus() + std::string(5000, 'y')}});
  const size_t cut = zip.find("two.com") + 100;
  std::string last = zip.substr(cut);
  const size_t record = last.rfind("PK\x05\x06");
  ASSERT_NE(record, std::string::npos);
  last[record + 4] = 1;  // this part's number
  last[record + 6] = 1;  // the part of the central directory
  s.Put("split/x.z01", "PK\x07\x08" + zip.substr(0, cut));
  const std::string path = s.Put("split/x.zip", last);
  const RunResult r = s.Scan({"-z", path});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(Count(r.out, Alert(path, "one.com")), 1u) << r.out;
  EXPECT_EQ(Count(r.out, Alert(path, "two.com")), 1u) << r.out;
}

TEST(Archives, BombIsCutInBoundedTimeAndLeavesNothingBehind) {
  ArchiveScan s;
  // 3 GiB of zeros in a few KB: 48 bzip2 streams of 64 MiB each.
  const std::string stream = CompressData("bzip2", std::string(64 << 20, '\0'));
  std::string bomb;
  for (int i = 0; i < 48; ++i) bomb += stream;
  ASSERT_LT(bomb.size(), 16384u);
  const std::string zip = s.Put("bomb.zip", WriteArchive("zip", "", {{"zeros.bz2", bomb}, {"after.com", Virus()}}));

  const auto start = std::chrono::steady_clock::now();
  const RunResult r = s.Scan({"-z", zip});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_FALSE(r.timedOut);
  EXPECT_LT(seconds.count(), 20);
  // The bomb is a temporary copy by the time it is opened: its one member
  // is named after the member the copy is.
  EXPECT_NE(r.out.find("WARNING: archive \"zeros\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.out, "could not be extracted.\n"), 1u) << r.out;
  EXPECT_NE(r.out.find(Alert(zip, "after.com")), std::string::npos) << "the walk goes on: " << r.out;
  EXPECT_TRUE(s.TempIsEmpty());
}

TEST(Archives, MemberNamesAreNeverPathsAndAreShownSafely) {
  ArchiveScan s;
  const std::string longName = std::string(1500, 'n') + ".com";
  const std::string zip =
      s.Put("deep/x.zip",
            WriteArchive("zip", "", {{"../../x.com", Virus()}, {"/abs.com", Virus()}, {longName, Virus()}}));
  const std::string tar = s.Put("deep/names.tar", WriteArchive("ustar", "", {{"esc\x1b[2J\xff.com", Virus()}}));
  const RunResult r = s.Scan({"-z", zip, tar});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(Alert(zip, "../../x.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(zip, "/abs.com")), std::string::npos) << r.out;
  // Control characters and stray bytes are shown as \xHH; a long name is cut
  // to 1023 characters in the line.
  EXPECT_NE(r.out.find(Alert(tar, "esc\\x1B[2J\\xFF.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(zip, std::string(1023, 'n'))), std::string::npos);
  for (const fs::path& p : {s.box / "x.com", s.box / "deep" / "x.com", s.box.dir().parent_path() / "x.com",
                            s.temp.parent_path().parent_path() / "x.com", fs::path("/abs.com")}) {
    EXPECT_FALSE(fs::exists(p)) << p;
  }
  EXPECT_TRUE(s.TempIsEmpty());
}

TEST(Archives, ActionsApplyToTheWholeArchiveEvenAfterACleanMember) {
  const struct {
    std::vector<std::string> args;
    std::string line;
    std::string left;  // what stands in place of x.zip afterwards ("" nothing)
    std::string counter;
  } cases[] = {
      {{"-del"}, " file deleted.\n", "", "     deleted:        1\n"},
      {{"-ren"}, " file renamed.\n", "x.Vip", "     renamed:        1\n"},
      {{"-ren", "-del"}, " file renamed.\n", "x.Vip", "     deleted:        0\n     renamed:        1\n"},
      {{"-qua-move", "q"}, "File has been moved to quarantine.\n", "", "      alerts:        1\n"},
  };
  for (const auto& c : cases) {
    ArchiveScan s;
    s.box.MakeDir("q");
    const std::string zip = s.Put("x.zip", WriteArchive("zip", "", {{"bad.com", Virus()}, {"good.txt", "clean"}}));
    std::vector<std::string> args = {"-z"};
    for (const auto& a : c.args) args.push_back(a == "q" ? (s.box / "q").string() : a);
    args.push_back(zip);
    const RunResult r = s.Scan(args);
    EXPECT_EQ(r.exitCode, 1) << c.line;
    EXPECT_LT(r.out.find(Alert(zip, "bad.com")), r.out.find(c.line)) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.counter), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(zip)) << c.line;
    if (!c.left.empty()) {
      EXPECT_TRUE(fs::exists(s.box / c.left)) << c.left;
    }
    if (c.args[0] == "-qua-move") {
      EXPECT_FALSE(fs::is_empty(s.box / "q"));
    }
  }
}

// The members' spinner lines fill the terminal while the test does not read,
// so the break lands while the walk is still inside the archive.
TEST(Archives, AbortBetweenMembersTakesNoActionOnTheArchive) {
  ArchiveScan s;
  std::vector<ArchiveMember> members;
  for (int i = 0; i < 3000; ++i) members.push_back({"m" + std::to_string(i) + ".txt", "clean"});
  members.push_back({"last.com", Virus()});
  const std::string zip = s.Put("d/x.zip", WriteArchive("zip", "", members));
  RunOptions options;
  options.timeout = std::chrono::seconds(30);
  options.env["TEMP"] = s.temp.string() + "/";
  const PtyResult r = RunInPty(s.bin / "qzcls", {"-noctrlc", "-z", "-del", (s.box / "d").string()}, options, 25, 80,
                               {{PtyStep::kExpect, "x.zip/m5.txt"}, {PtyStep::kSignal, "", SIGINT}});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("scan aborted by user"), std::string::npos);
  EXPECT_EQ(r.output.find("x.zip/m2999.txt"), std::string::npos) << "the walk stopped inside the archive";
  EXPECT_EQ(r.output.find("ALERT"), std::string::npos);
  EXPECT_TRUE(fs::exists(zip));
  EXPECT_TRUE(s.TempIsEmpty());
}

TEST(Archives, MailboxFindingLeavesTheArchiveUntouched) {
  ArchiveScan s;
  s.box.MakeDir("q");
  const std::string mbox = std::string("From a@example.com Mon Jan  1 00:00:00 2024\n") +
                           "From: a@example.com\nSubject: note\n\n" + Virus();
  const std::string bytes = WriteArchive("zip", "", {{"inbox", mbox}});
  const std::string zip = s.Put("mail.zip", bytes);
  const RunResult r = s.Scan({"-z", "-qua-move", (s.box / "q").string(), "-ren", "-del", zip});
  EXPECT_EQ(r.exitCode, 1);
  // The mailbox is found as a file and, opened as mail, in its body part.
  EXPECT_NE(r.out.find(Alert(zip, "inbox") + Alert(zip, "part1.txt") +
                       "WARNING: Mailbox was not moved to quarantine!\n"
                       " ERROR: could not rename file\n"
                       " error: could not delete file\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(s.box.Read("mail.zip"), bytes);
  EXPECT_TRUE(fs::is_empty(s.box / "q"));
}

// A cabinet of a set: its first member continues one of the cabinet
// before (which libarchive refuses), its second stands in a folder of its
// own. Stored, without checksums.
std::string ContinuedCabinet(const std::string& tail, const std::string& second) {
  const std::string previous("prev.cab\0disk1\0", 15);
  std::string files;
  for (const auto& [data, folder, name] :
       {std::tuple(tail, 0xFFFDu, "continued.txt"), std::tuple(second, 1u, "second.com")}) {
    Append32(&files, static_cast<uint32_t>(data.size()));
    Append32(&files, 0);
    Append16(&files, folder);
    Append16(&files, 0x5821);  // date
    Append16(&files, 0);       // time
    Append16(&files, 0x20);    // attributes
    files += name;
    files.push_back('\0');
  }
  const uint32_t filesAt = 36 + static_cast<uint32_t>(previous.size()) + 16;
  const uint32_t firstData = filesAt + static_cast<uint32_t>(files.size());
  const uint32_t secondData = firstData + 8 + static_cast<uint32_t>(tail.size());
  const uint32_t total = secondData + 8 + static_cast<uint32_t>(second.size());
  std::string cab = "MSCF";
  for (uint32_t v : {0u, total, 0u, filesAt, 0u}) Append32(&cab, v);
  cab += "\x03\x01";                                          // version 1.3
  for (uint32_t v : {2u, 2u, 1u, 0u, 1u}) Append16(&cab, v);  // folders, files, previous cabinet, set, index
  cab += previous;
  for (uint32_t at : {firstData, secondData}) {
    Append32(&cab, at);
    Append16(&cab, 1);  // one data block
    Append16(&cab, 0);  // stored
  }
  cab += files;
  for (const std::string* data : {&tail, &second}) {
    Append32(&cab, 0);
    Append16(&cab, static_cast<uint32_t>(data->size()));
    Append16(&cab, static_cast<uint32_t>(data->size()));
    cab += *data;
  }
  return cab;
}

TEST(Archives, CabinetThatLibarchiveRefusesIsReadByLibmspack) {
  ArchiveScan s;
  const std::string cab = s.Put("set2.cab", ContinuedCabinet("tail of a member before\n", Virus()));
  const RunResult r = s.Scan({"-z", cab});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("WARNING: archive \"continued.txt\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(cab, "second.com")), std::string::npos) << r.out;
}

TEST(Archives, LibraryThatCannotBeLoadedEndsWith210AfterShutdown) {
  const struct {
    const char* library;  // copied over QZPACK32.DLL; null removes it
    std::string lines;
  } cases[] = {
      {nullptr, " LoadLibrary() failed, err=2\nERROR: (210) loading the file QZPACK32.DLL\n"},
      {QZ_ARCHIVE_STUB_SHORT, " GetProcAddress() failed, err=127\nERROR: (210) loading the file QZPACK32.DLL\n"},
  };
  for (const auto& c : cases) {
    ArchiveScan s;
    fs::remove(s.bin / "QZPACK32.DLL");
    if (c.library != nullptr) fs::copy_file(c.library, s.bin / "QZPACK32.DLL");
    s.Put("x.zip", WriteArchive("zip", "", {{"bad.com", Virus()}}));
    const RunResult r = s.Scan({"-z", "-once", "-rfrep.log", "."});
    EXPECT_EQ(r.exitCode, 210);
    EXPECT_EQ(AfterBanner(r.out), c.lines);
    EXPECT_TRUE(fs::exists(s.bin / "QZCLS.INI")) << "the run went through shutdown";
    EXPECT_EQ(s.Scan({"-q", "."}).exitCode, 0) << "without -z the library is not needed";
  }
}

TEST(Archives, VersionLineOfALibraryWithoutVersion) {
  ArchiveScan s;
  fs::remove(s.bin / "QZPACK32.DLL");
  fs::copy_file(QZ_ARCHIVE_STUB, s.bin / "QZPACK32.DLL");
  const std::string zip = s.Put("x.zip", WriteArchive("zip", "", {{"bad.com", Virus()}}));
  const RunResult r = s.Scan({"-z", zip});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(AfterBanner(r.out).rfind("QZPack-Version: 0.0.0.0\nVDF version: ", 0), 0u) << r.out;
}

TEST(Archives, ALongHomeDirectoryStillLoadsTheLibrary) {
  ArchiveScan s;
  const std::string zip = s.Put("x.zip", WriteArchive("zip", "", {{"bad.com", Virus()}}));
  // Home directory and library name together beyond 259 characters.
  const fs::path home = s.box.MakeDir(std::string(250, 'h'));
  fs::copy_file(s.bin / "QZPACK32.DLL", home / "QZPACK32.DLL");
  RunOptions definitionsInBin;
  definitionsInBin.env["VDF"] = s.bin.string();
  RunResult r = s.Scan({"-z", "-x" + home.string(), zip}, definitionsInBin);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("QZPack-Version: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(zip, "bad.com")), std::string::npos) << r.out;

  // Without the library there the load fails as any failed load does.
  fs::remove(home / "QZPACK32.DLL");
  r = s.Scan({"-z", "-x" + home.string(), zip}, definitionsInBin);
  EXPECT_EQ(r.exitCode, 210);
  EXPECT_NE(r.out.find("ERROR: (210) loading the file QZPACK32.DLL\n"), std::string::npos) << r.out;
}

TEST(Archives, FormatExtensionsJoinTheExtensionListOnlyWhenNotEveryFileIsScanned) {
  ArchiveScan s;
  RunResult r = s.Scan({"-info", "-z", "-q"});
  EXPECT_EQ(r.out.rfind("default file extensions:\r\n\n \"*.zip\"\r\n\r\n\r\nvirus names:\n", 0), 0u) << r.out;

  r = s.Scan({"-info", "-z", "-defext", "-q"});
  for (const char* extension : {"7z", "tgz", "gz", "cab", "chm", "??_", "Z", "docx"}) {
    EXPECT_EQ(Count(r.out, std::string(" \"*.") + extension + "\"\r\n"), 1u) << extension << r.out;
  }
  EXPECT_EQ(Count(r.out, " \"*.zip\"\r\n"), 1u) << r.out;

  // Only selected members are extracted: a .txt member is passed over.
  const std::string zip = s.Put("x.zip", WriteArchive("zip", "", {{"bad.txt", Virus()}, {"bad.com", Virus()}}));
  r = s.Scan({"-z", "-defext", zip});
  EXPECT_NE(r.out.find(Alert(zip, "bad.com")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("bad.txt"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qz::test
