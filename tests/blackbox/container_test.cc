// Containers that are not archives, scanned with -z as archives: mail,
// documents and their embedded objects.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <filesystem>

#include "fixtures/archive_fixtures.h"
#include "fixtures/autoit_fixtures.h"
#include "fixtures/bytes.h"
#include "fixtures/compound_file_writer.h"
#include "fixtures/container_fixtures.h"
#include "fixtures/installer_fixtures.h"
#include "fixtures/program_fixtures.h"
#include "harness/installation.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

constexpr char kBody[] = "QZ-TEST-CONTAINER-MEMBER-BODY";

std::string Virus() { return std::string("EMBEDDED HOST PROGRAM\n") + kBody + "\n"; }

// An installation whose definitions know the test virus, with a temporary
// directory of its own.
struct ContainerScan : Installation {
  fs::path temp;

  ContainerScan() {
    const RunResult compiled = CompileDefinitions("version 1.0.0.1\ndate 2025-06-30\nfup 1\n", "",
                                                  std::string("W32/TestBox.A:0:*:") + HexOf(kBody) + "\n");
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
    temp = box.MakeDir("tmp");
  }
  std::string Put(const std::string& relative, const std::string& content) {
    return box.Write(relative, content).string();
  }
  RunResult Scan(const std::vector<std::string>& args) {
    RunOptions options;
    options.env["TEMP"] = temp.string() + "/";
    return Run(args, options);
  }
};

std::string Alert(const std::string& outer, const std::string& member) {
  return "ALERT: [W32/TestBox.A] " + outer + " --> " + member +
         " <<< Contains detection pattern of the Windows virus W32/TestBox.A\n";
}

TEST(Containers, MailboxWithAZipAttachmentAndAUuencodedOne) {
  ContainerScan s;
  const std::string zip = WriteArchive("zip", "", {{"readme.txt", "clean"}, {"setup.com", Virus()}});
  const std::string mbox = s.Put(
      "in.mbox", MailMessage("zip",
                             {{"text/plain", "", "", "See the attachment.\n"},
                              {"application/zip", "update.zip", "base64", zip}},
                             true) +
                     MailMessage("uu", {{"application/octet-stream", "tool.com", "x-uuencode", Virus()}}, true));
  const RunResult r = s.Scan({"-z", mbox});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(Alert(mbox, "setup.com")), std::string::npos) << "inside the zip inside the mail: " << r.out;
  EXPECT_NE(r.out.find(Alert(mbox, "tool.com")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

TEST(Containers, TruncatedMailStillGivesItsCompleteAttachment) {
  ContainerScan s;
  const std::string whole =
      MailMessage("cut", {{"application/octet-stream", "first.com", "base64", Virus()},
                          {"application/octet-stream", "second.com", "base64", Virus() + Virus()}});
  const std::string mail = s.Put("cut.eml", whole.substr(0, whole.rfind("second.com") + 120));
  const RunResult r = s.Scan({"-z", mail});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(Alert(mail, "first.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"second.com\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    warnings:        1\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// Comments between a header's name and its colon, nested and with quoted
// characters, leave the header what it is.
TEST(Containers, MailHeaderNamesFollowedByCommentsKeepTheirMeaning) {
  ContainerScan s;
  std::string mail = MailMessage("comments", {{"text/plain", "", "", "See the attachment.\n"},
                                              {"application/octet-stream", "tool.com", "base64", Virus()}});
  auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = mail.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    mail.replace(at, from.size(), to);
  };
  replace("\nContent-Type: multipart", "\nContent-Type(x): multipart");
  replace("\nContent-Type: application/octet-stream",
          "\nContent-Type ((nested) \\) c)\t: application/octet-stream");
  replace("\nContent-Transfer-Encoding: base64", "\ncontent-transfer-encoding(a(b)c):base64");
  const std::string path = s.Put("comments.eml", mail);
  const RunResult r = s.Scan({"-z", path});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(Alert(path, "tool.com")), std::string::npos) << mail << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
}

TEST(Containers, PdfStreamsAreDecodedThroughTheirFilters) {
  ContainerScan s;
  const std::string pdf = s.Put("paper.pdf", PdfWithStreams({"BT /F1 12 Tf (hello) Tj ET", Virus()}));
  const RunResult r = s.Scan({"-z", "-r3", pdf});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(Alert(pdf, "stream5.bin")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));

  // A Flate stream cut short is not extracted; the walk goes on.
  std::string cut = PdfWithStreams({Virus() + std::string(3000, 'x'), "clean"});
  const size_t stream = cut.find("stream\n", cut.find("4 0 obj")) + 7;
  cut[stream + 20] ^= 0x55;
  const std::string damaged = s.Put("damaged.pdf", cut);
  const RunResult d = s.Scan({"-z", "-r3", damaged});
  EXPECT_NE(d.out.find("WARNING: archive \"stream4.bin\" could not be extracted.\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find(damaged + "/stream5.bin\n"), std::string::npos) << d.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

TEST(Containers, PdfBombIsCutInBoundedTime) {
  ContainerScan s;
  // 300 MiB of zeros through Flate twice: a few hundred bytes in the file.
  const std::string bomb = s.Put(
      "bomb.pdf",
      PdfWithEncodedStreams({Deflated(DeflatedZeros(uint64_t{300} << 20)), "x"}, "[/FlateDecode /FlateDecode]"));
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = s.Scan({"-z", "-allfiles", bomb});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(r.out.find("WARNING: archive \"stream4.bin\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.exitCode, 103) << "a stream cut by a limit was not scanned\n" << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// Each stream of a wrong length costs the PDF library a pass over every
// object to find where it ends: 60,000 of them would take minutes. After a
// hundred repairs the rest of the file is said to be unread.
TEST(Containers, PdfOfThousandsOfDamagedStreamsEndsInBoundedTime) {
  ContainerScan s;
  std::string pdf = PdfWithStreams(std::vector<std::string>(60000, "x"), false);
  for (size_t at = pdf.find("/Length 1 "); at != std::string::npos; at = pdf.find("/Length 1 ", at)) {
    pdf.replace(at, 10, "/Length 7 ");
  }
  const std::string path = s.Put("repairs.pdf", pdf);
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = s.Scan({"-z", path});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 103) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"repairs.pdf\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// A SIS installer of release 6 with one language, its files compressed.
std::string SisWith(const std::vector<std::pair<std::string, std::string>>& files) {
  const size_t recordsAt = 0x66, recordBytes = 40;
  std::string header(0x64, '\0');
  Put32(&header, 4, 0x10003A12);
  Put32(&header, 8, 0x10000419);
  Put16(&header, 0x12, 1);
  Put16(&header, 0x14, static_cast<uint32_t>(files.size()));
  Put32(&header, 0x20, 200);
  Put16(&header, 0x24, 1);  // names in UTF-16
  Put32(&header, 0x30, 0x64);
  Put32(&header, 0x34, recordsAt);
  std::string records, tail;
  size_t at = recordsAt + recordBytes * files.size();
  for (const auto& [name, data] : files) {
    std::string wide;
    for (char c : name) wide += std::string{c, '\0'};
    const std::string packed = Deflated(data);
    Append32(&records, 0);  // a simple file
    for (uint32_t v : {0u, 0u, 0u, 0u, static_cast<uint32_t>(wide.size()), static_cast<uint32_t>(at),
                       static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(at + wide.size()),
                       static_cast<uint32_t>(data.size())}) {
      Append32(&records, v);
    }
    tail += wide + packed;
    at += wide.size() + packed.size();
  }
  std::string language;
  Append16(&language, 1);
  return header + language + records + tail;
}

TEST(Containers, SisFilesAndACutOne) {
  ContainerScan s;
  const std::string sis = s.Put("app.sis", SisWith({{"!:\\readme.txt", "clean"}, {"!:\\sys\\tool.com", Virus()}}));
  RunResult r = s.Scan({"-z", "-allfiles", "-r3", sis});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(sis + "/!:\\readme.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(sis, "!:\\sys\\tool.com")), std::string::npos) << r.out;

  const std::string whole = SisWith({{"!:\\first.com", Virus()}, {"!:\\second.com", Virus() + Virus()}});
  const std::string cut = s.Put("cut.sis", whole.substr(0, whole.size() - 10));
  r = s.Scan({"-z", cut});
  EXPECT_NE(r.out.find(Alert(cut, "!:\\first.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"!:\\second.com\" could not be extracted.\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// Bytes that do not compress, so that a cut near the end of a compressed
// stream falls inside the last file.
std::string Noise(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 12345;
  for (char& c : out) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return out;
}

TEST(Containers, InstallerFilesSolidOrNotDeflatedOrLzmaAndACutOne) {
  ContainerScan s;
  const struct {
    const char* name;
    bool solid;
    InstallerPacking packing;
  } cases[] = {{"deflate", false, InstallerPacking::kDeflate}, {"lzma", false, InstallerPacking::kLzma},
               {"bzip2", false, InstallerPacking::kBzip2},     {"solid-deflate", true, InstallerPacking::kDeflate},
               {"solid-lzma", true, InstallerPacking::kLzma},  {"solid-bzip2", true, InstallerPacking::kBzip2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string setup =
        s.Put(std::string(c.name) + ".exe",
              NsisInstaller({{"readme.txt", "clean"}, {"tool.com", Virus()}}, c.solid, c.packing));
    RunResult r = s.Scan({"-z", "-allfiles", "-r3", setup});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(setup + "/readme.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Alert(setup, "tool.com")), std::string::npos) << r.out;

    // bzip2 decodes a block of 900,000 bytes whole: in a solid installer the
    // second file reaches into a second block, so that the cut leaves the
    // first block and the first file whole.
    const size_t second = c.solid && c.packing == InstallerPacking::kBzip2 ? 950000 : 4000;
    const std::string whole =
        NsisInstaller({{"first.com", Virus()}, {"second.com", Noise(second)}}, c.solid, c.packing);
    const std::string cut = s.Put(std::string("cut-") + c.name + ".exe", whole.substr(0, whole.size() - 40));
    r = s.Scan({"-z", cut});
    EXPECT_NE(r.out.find(Alert(cut, "first.com")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("WARNING: archive \"second.com\" could not be extracted.\n"), std::string::npos) << r.out;
  }
  // A solid installer cut inside its install header leaves its files out of
  // reach: a warning, never a clean installer.
  for (InstallerPacking packing : {InstallerPacking::kLzma, InstallerPacking::kBzip2}) {
    const std::string solid = NsisInstaller({{"a.com", Virus()}}, true, packing);
    const std::string setup = s.Put("unreadable" + std::to_string(static_cast<int>(packing)) + ".exe",
                                    solid.substr(0, solid.find("NullsoftInst") - 8 + 28 + 12));
    const RunResult r = s.Scan({"-z", setup});
    EXPECT_NE(r.out.find("WARNING: archive \"data.bin\" could not be extracted.\n"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(fs::is_empty(s.temp));
}

TEST(Containers, SetupProgramFilesInEachLayoutAndACutOne) {
  ContainerScan s;
  const struct {
    const char* name;
    SetupLayout layout;
    std::string prefix;
  } cases[] = {{"plain", SetupLayout::kPlain, "Disk1\\"},
               {"plain-wide", SetupLayout::kPlainWide, "Disk1\\"},
               {"records", SetupLayout::kRecords, ""},
               {"stream", SetupLayout::kStream, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names whose length does not divide 1024 and data beyond 1024 bytes:
    // a key restarted at the wrong place would garble the test virus.
    const std::string setup = s.Put(
        std::string(c.name) + ".exe",
        SetupProgram(
            {{"readme.txt", "clean"}, {"install.com", Noise(2000) + Virus()}, {"setup.com", Noise(1500) + Virus()}},
            c.layout));
    RunResult r = s.Scan({"-z", "-allfiles", "-r3", setup});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(setup + "/" + c.prefix + "readme.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Alert(setup, c.prefix + "install.com")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Alert(setup, c.prefix + "setup.com")), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;

    const std::string whole = SetupProgram({{"first.com", Virus()}, {"second.com", Noise(4000)}}, c.layout);
    const std::string cut = s.Put(std::string("cut-") + c.name + ".exe", whole.substr(0, whole.size() - 40));
    r = s.Scan({"-z", cut});
    EXPECT_NE(r.out.find(Alert(cut, c.prefix + "first.com")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("WARNING: archive \"" + c.prefix + "second.com\" could not be extracted.\n"),
              std::string::npos)
        << r.out;
  }
  // A program whose appended bytes are no installer's is no archive.
  const std::string other = s.Put("other.exe", SetupProgram({}, SetupLayout::kPlain) + "just some appended text");
  EXPECT_EQ(s.Scan({"-z", "-allfiles", "-r3", other}).out.find(other + "/"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(s.temp));
}

TEST(Containers, CabinetFilesInTheirVolumesSplitOrInAnotherVolume) {
  ContainerScan s;
  const std::vector<CabinetEntry> files = {
      {"readme.txt", Noise(40000)}, {"tool.com", Noise(30000) + Virus(), 1, true, true}, {"last.com", Virus(), 2}};
  const std::vector<std::string> set = CabinetSet(files);
  ASSERT_EQ(set.size(), 3u);
  // Carried by a setup program: the set is read in place, its files are the
  // members instead of the header and the volumes.
  const std::string setup =
      s.Put("cabinets.exe",
            SetupProgram(
                {{"data1.cab", set[1]}, {"data1.hdr", set[0]}, {"data2.cab", set[2]}, {"setup.ini", "[Startup]"}},
                SetupLayout::kPlain));
  RunResult r = s.Scan({"-z", "-allfiles", "-r3", setup});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(setup + "/Disk1\\data1.cab\\app\\readme.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(setup, "Disk1\\data1.cab\\app\\tool.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(setup, "Disk1\\data1.cab\\app\\last.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(setup + "/Disk1\\setup.ini\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(setup + "/Disk1\\data1.hdr\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;

  // The header file alone lists the files; their data is in other volumes.
  const std::string header = s.Put("data1.hdr", set[0]);
  r = s.Scan({"-z", header});
  for (const char* name : {"app\\readme.txt", "app\\tool.com", "app\\last.com"}) {
    EXPECT_NE(r.out.find("WARNING: archive \"" + std::string(name) + "\" could not be extracted.\n"),
              std::string::npos)
        << r.out;
  }
  // The first volume alone holds no file table: no archive.
  EXPECT_EQ(s.Scan({"-z", "-allfiles", "-r3", s.Put("data1.cab", set[1])}).out.find("data1.cab/"),
            std::string::npos);

  // A cabinet with its own header, of version 9 and of version 5, whole and
  // cut inside its last file.
  for (uint32_t major : {9u, 5u}) {
    SCOPED_TRACE(major);
    const std::string own =
        CabinetWithHeader({{"first.com", Virus(), 1, false, true}, {"second.bin", Noise(20000)}}, major);
    const std::string whole = s.Put("own" + std::to_string(major) + ".cab", own);
    r = s.Scan({"-z", whole});
    EXPECT_NE(r.out.find(Alert(whole, "app\\first.com")), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    const std::string cut = s.Put("cut" + std::to_string(major) + ".cab", own.substr(0, own.size() - 40));
    r = s.Scan({"-z", cut});
    EXPECT_NE(r.out.find(Alert(cut, "app\\first.com")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("WARNING: archive \"app\\second.bin\" could not be extracted.\n"), std::string::npos)
        << r.out;
  }
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// An ARJ header: the basic header with its CRC-32, no extended header.
std::string ArjHeader(const std::string& name, uint8_t type, uint8_t flags, const std::string& data, uint32_t crc) {
  std::string basic = {30, 11, 1, 0, static_cast<char>(flags), 0, static_cast<char>(type), 0};
  Append32(&basic, 0);  // time
  Append32(&basic, static_cast<uint32_t>(data.size()));
  Append32(&basic, static_cast<uint32_t>(data.size()));
  Append32(&basic, crc);
  basic += std::string(6, '\0') + name + '\0' + '\0';
  std::string out = "\x60\xEA";
  Append16(&out, static_cast<uint32_t>(basic.size()));
  out += basic;
  Append32(&out, static_cast<uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(basic.data()), static_cast<uInt>(basic.size()))));
  Append16(&out, 0);
  return out + data;
}

uint32_t Crc32Of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

TEST(Containers, ArjStoredMembersCheckedByTheirCrc) {
  ContainerScan s;
  const std::string arj = s.Put("pack.arj", ArjHeader("pack.arj", 2, 0, "", 0) + ArjHeader("docs", 3, 0, "", 0) +
                                                ArjHeader("docs/readme.txt", 0, 0, "clean", Crc32Of("clean")) +
                                                ArjHeader("tool.com", 0, 0, Virus(), Crc32Of(Virus())) +
                                                ArjHeader("bad.com", 0, 0, Virus(), Crc32Of(Virus()) ^ 1) +
                                                ArjHeader("locked.com", 0, 0x01, Virus(), Crc32Of(Virus())) +
                                                std::string("\x60\xEA\0\0", 4));
  const RunResult r = s.Scan({"-z", "-allfiles", "-r3", arj});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(arj + "/docs/readme.txt\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(arj + "/docs\n"), std::string::npos) << "a directory is passed over: " << r.out;
  EXPECT_NE(r.out.find(Alert(arj, "tool.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"bad.com\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"locked.com\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

TEST(Containers, AlzMembersOfEveryMethodCheckedByTheirCrc) {
  ContainerScan s;
  const std::string alz = s.Put("pack.alz", AlzArchive({{"docs", "", 0, true},
                                                        {"docs\\readme.txt", "clean", 0},
                                                        {"stored.com", Virus(), 0},
                                                        {"deflated.com", Virus() + std::string(3000, 'd'), 2},
                                                        {"bzipped.com", std::string(3000, 'b') + Virus(), 1},
                                                        {"bad.com", Virus(), 2, false, false, true},
                                                        {"locked.com", Virus(), 0, false, true}}));
  RunResult r = s.Scan({"-z", "-allfiles", "-r3", alz});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(alz + "/docs\\readme.txt\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(alz + "/docs\n"), std::string::npos) << "a directory is passed over: " << r.out;
  for (const char* member : {"stored.com", "deflated.com", "bzipped.com"})
    EXPECT_NE(r.out.find(Alert(alz, member)), std::string::npos) << member << ": " << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"bad.com\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"locked.com\" could not be extracted.\n"), std::string::npos) << r.out;

  // An archive cut inside a member: what comes before is scanned, the cut
  // is said, naming the archive.
  const std::string whole = AlzArchive({{"first.com", Virus(), 0}, {"second.com", std::string(500, 's'), 0}});
  const std::string cut = s.Put("cut.alz", whole.substr(0, whole.size() - 200));
  r = s.Scan({"-z", cut});
  EXPECT_NE(r.out.find(Alert(cut, "first.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"cut.alz\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

TEST(Containers, OneNoteEmbeddedFilesOfBothPackagings) {
  ContainerScan s;
  for (bool webExport : {false, true}) {
    SCOPED_TRACE(webExport);
    const std::string section = OneNoteSection({"clean text", Virus()}, webExport);
    const std::string one = s.Put(webExport ? "web.one" : "notes.one", section);
    RunResult r = s.Scan({"-z", "-allfiles", "-r3", one});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(one + "/embedded1.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Alert(one, "embedded2.bin")), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;

    // Cut inside the second file (its last byte): its part is scanned, the
    // cut is said.
    const std::string cut =
        s.Put(webExport ? "cutweb.one" : "cut.one", section.substr(0, section.size() - 64 - 16 - 5));
    r = s.Scan({"-z", cut});
    EXPECT_NE(r.out.find(Alert(cut, "embedded2.bin")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("WARNING: archive \"embedded2.bin\" could not be extracted.\n"), std::string::npos)
        << r.out;
  }
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// A cabinet whose files stand each in a folder of its own, one data block
// each, without checksums: stored, or (`mszip`) the block given as it is,
// under the MSZIP method.
struct CabinetFile {
  std::string name;
  std::string data;
  bool mszip = false;
};
std::string CabinetOfFolders(const std::vector<CabinetFile>& files) {
  const uint32_t folders = static_cast<uint32_t>(files.size());
  const uint32_t filesAt = 36 + 8 * folders;
  uint32_t dataAt = filesAt;
  for (const CabinetFile& f : files) dataAt += 16 + static_cast<uint32_t>(f.name.size()) + 1;
  std::string entries, blocks;
  for (uint32_t i = 0; i < folders; ++i) {
    const CabinetFile& f = files[i];
    Append32(&entries, static_cast<uint32_t>(f.data.size()));
    Append32(&entries, 0);
    for (uint32_t v : {i, 0x5821u, 0u, 0x20u}) Append16(&entries, v);  // folder, date, time, attributes
    entries += f.name + '\0';
  }
  std::string folderTable;
  for (const CabinetFile& f : files) {
    Append32(&folderTable, dataAt + static_cast<uint32_t>(blocks.size()));
    Append16(&folderTable, 1);                // one data block
    Append16(&folderTable, f.mszip ? 1 : 0);  // stored or MSZIP
    Append32(&blocks, 0);
    Append16(&blocks, static_cast<uint32_t>(f.data.size()));
    Append16(&blocks, static_cast<uint32_t>(f.data.size()));
    blocks += f.data;
  }
  std::string cab = "MSCF";
  for (uint32_t v : {0u, dataAt + static_cast<uint32_t>(blocks.size()), 0u, filesAt, 0u}) Append32(&cab, v);
  cab += "\x03\x01";                                                    // version 1.3
  for (uint32_t v : {folders, folders, 0u, 0u, 0u}) Append16(&cab, v);  // folders, files, flags, set, index
  return cab + folderTable + entries + blocks;
}

TEST(Containers, CabinetFoldersAfterADamagedOneAreRead) {
  ContainerScan s;
  const std::string cab = s.Put("folders.cab", CabinetOfFolders({{"first.com", Virus()},
                                                                 {"broken.bin", std::string(200, '\x5A'), true},
                                                                 {"third.com", Virus()},
                                                                 {"fourth.txt", "clean"}}));
  const RunResult r = s.Scan({"-z", "-allfiles", "-r3", cab});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(Alert(cab, "first.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"broken.bin\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(cab, "third.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(cab + "/fourth.txt\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("WARNING: archive \"folders.cab\""), std::string::npos) << "the walk went on: " << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

TEST(Containers, ArchivesAfterOtherDataAreFoundAndSignaturesAloneAreNot) {
  ContainerScan s;
  std::string image("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 2000; ++i) image.push_back(static_cast<char>(i * 37 % 251));
  const std::string arj = ArjHeader("pack.arj", 2, 0, "", 0) + ArjHeader("a.com", 0, 0, Virus(), Crc32Of(Virus())) +
                          std::string("\x60\xEA\0\0", 4);
  const struct {
    const char* name;
    std::string archive;
    const char* member;
  } cases[] = {
      {"zip.png", WriteArchive("zip", "", {{"readme.txt", "clean"}, {"z.com", Virus()}}), "z.com"},
      {"cab.png", CabinetOfFolders({{"c.com", Virus()}}), "c.com"},
      {"arj.png", arj, "a.com"},
      {"7z.png", WriteArchive("7zip", "", {{"s.com", Virus()}}), "s.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = s.Put(c.name, image + c.archive + "trailing bytes");
    const RunResult r = s.Scan({"-z", path});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(Count(r.out, Alert(path, c.member)), 1u) << "found once: " << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  }
  // Signatures whose headers do not check out make no archive.
  static constexpr char kSignatures[] =
      "PK\x03\x04 MSCF\0\0\0\0 7z\xBC\xAF\x27\x1C Rar!\x1A\x07\x00 \x60\xEA\x40\x00";
  const std::string noise = s.Put("noise.bin", image + std::string(kSignatures, sizeof kSignatures - 1) + image);
  const RunResult r = s.Scan({"-z", "-allfiles", noise});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find(noise + "/"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// A file that another reader opens is searched too once its own members
// end: what it holds besides them is found, and an archive that reader
// already read (a self-extractor's zip, the file's own archive) is not
// found a second time.
TEST(Containers, ArchivesInFilesThatOtherReadersOpenAreFoundOnce) {
  ContainerScan s;
  const std::string pdf = PdfWithStreams({"BT /F1 12 Tf (hello) Tj ET"});
  const std::string zip = WriteArchive("zip", "", {{"readme.txt", "clean"}, {"z.com", Virus()}});
  const struct {
    const char* name;
    std::string content;
    const char* member;
  } cases[] = {
      {"zip.pdf", pdf + zip, "z.com"},
      {"cab.pdf", pdf + CabinetOfFolders({{"c.com", Virus()}}) + "%%EOF\n", "c.com"},
      {"cab.exe", PeProgram() + CabinetOfFolders({{"c.com", Virus()}}), "c.com"},
      {"sfx.exe", PeProgram() + zip, "z.com"},
      {"zip-after.7z", WriteArchive("7zip", "", {{"notes.txt", "clean"}}) + zip, "z.com"},
      {"own.zip", zip, "z.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = s.Put(c.name, c.content);
    const RunResult r = s.Scan({"-z", path});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(Count(r.out, Alert(path, c.member)), 1u) << "found once: " << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  }
  // Files that hold nothing besides what their reader delivers get no
  // further member.
  for (const auto& [name, content] : {std::pair{"plain.pdf", pdf}, std::pair{"plain.exe", PeProgram()}}) {
    SCOPED_TRACE(name);
    const std::string path = s.Put(name, content);
    const RunResult r = s.Scan({"-z", "-allfiles", path});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("embedded"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(fs::is_empty(s.temp));
}

TEST(Containers, ZipDeflate64MembersAreReadAndChecked) {
  ContainerScan s;
  // Text of few long repeats: no match reaches length code 285.
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<char>('a' + ((x = x * 1103515245 + 12345) >> 16) % 4));
  const std::string zip =
      AsDeflate64(WriteArchive("zip", "", {{"notes.txt", noise}, {"tool.com", Virus() + noise}}));
  ASSERT_NE(zip.find("PK\x03\x04"), std::string::npos);
  const std::string path = s.Put("d64.zip", zip);
  RunResult r = s.Scan({"-z", "-allfiles", "-r3", path});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(path + "/notes.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(path, "tool.com")), std::string::npos) << r.out;

  std::string damaged = zip;
  damaged[damaged.find("tool.com") + 8 + 40] ^= 0x20;
  const std::string bad = s.Put("bad64.zip", damaged);
  r = s.Scan({"-z", bad});
  EXPECT_NE(r.out.find("WARNING: archive \"tool.com\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// An OLE1 package of a file, as a document embeds it.
std::string Ole10Package(const std::string& label, const std::string& path, const std::string& data) {
  std::string body;
  Append16(&body, 2);
  body += label + '\0' + path + '\0';
  Append16(&body, 0);
  Append16(&body, 3);
  const std::string temp = "C:\\TEMP\\" + label;
  Append32(&body, static_cast<uint32_t>(temp.size() + 1));
  body += temp + '\0';
  Append32(&body, static_cast<uint32_t>(data.size()));
  body += data;
  std::string out;
  Append32(&out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// An RTF document embedding `data` as an OLE1 package object.
std::string RtfWithObject(const std::string& data) {
  std::string object;
  Append32(&object, 0x0501);
  Append32(&object, 2);  // embedded
  Append32(&object, 8);
  object += std::string("Package") + '\0';
  Append32(&object, 0);
  Append32(&object, 0);
  object += Ole10Package("tool.com", "C:\\x\\tool.com", data);
  std::string hex = HexOf(object);
  for (size_t at = 64; at < hex.size(); at += 65) hex.insert(at, "\n");
  return "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\pard Text\\par{\\object\\objemb{\\*\\objclass Package}"
         "{\\*\\objdata " +
         hex + "\n}}{\\pict\\bin5 }{\\}\\par}\n";
}

TEST(Containers, RtfObjectsAndHtmlDataUris) {
  ContainerScan s;
  const std::string rtf = s.Put("letter.rtf", RtfWithObject(Virus()));
  const std::string html = s.Put(
      "page.html", "<html><body><p>Hi</p><img src=\"data:image/png;base64," + Base64Lines("PNG bytes") +
                       "\"><a href='data:application/octet-stream;base64," + Base64Lines(Virus()) +
                       "'>x</a><div style=\"background:url(data:image/gif;base64,R0lGO)\"></div></body></html>\n");
  const RunResult r = s.Scan({"-z", "-allfiles", "-r3", rtf, html});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(Alert(rtf, "tool.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(rtf + "/bin1.bin\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(html, "data2.bin")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(html + "/data1.png\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"data3.gif\" could not be extracted.\n"), std::string::npos)
      << "data ending inside a byte: " << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));

  // Hexadecimal text cut inside the object: not extracted.
  std::string cut = RtfWithObject(Virus());
  cut.erase(cut.find("\n}}") - 1, 1);
  const std::string damaged = s.Put("cut.rtf", cut);
  const RunResult d = s.Scan({"-z", damaged});
  EXPECT_NE(d.out.find("WARNING: archive \"tool.com\" could not be extracted.\n"), std::string::npos) << d.out;
}

TEST(Containers, BinHexForksAndADamagedOne) {
  ContainerScan s;
  const std::string data = Virus() + std::string(300, 'A') + "\x90\x90\x90 end";
  const std::string hqx = s.Put("tool.hqx", BinHexFile("tool.com", data, "resource fork"));
  RunResult r = s.Scan({"-z", "-allfiles", "-r3", hqx});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(Alert(hqx, "tool.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(hqx + "/tool.com.rsrc\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;

  // One character changed inside the data fork: its CRC fails.
  std::string damaged = BinHexFile("tool.com", data, "");
  damaged[damaged.find('\n', 50) + 30] ^= 1;
  const std::string bad = s.Put("bad.hqx", damaged);
  r = s.Scan({"-z", bad});
  EXPECT_NE(r.out.find("WARNING: archive \"tool.com\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// A TNEF attribute: level, id (type in the high half), length, data, checksum.
std::string TnefAttribute(uint8_t level, uint32_t id, const std::string& data) {
  std::string out(1, static_cast<char>(level));
  Append32(&out, id);
  Append32(&out, static_cast<uint32_t>(data.size()));
  uint32_t sum = 0;
  for (unsigned char c : data) sum += c;
  out += data;
  Append16(&out, sum & 0xFFFF);
  return out;
}

std::string TnefWith(const std::vector<std::pair<std::string, std::string>>& attachments) {
  std::string out;
  Append32(&out, 0x223E9F78);
  Append16(&out, 0x1234);
  out += TnefAttribute(1, 0x00089006, std::string(4, '\0'));  // a message attribute
  for (const auto& [title, data] : attachments) {
    out += TnefAttribute(2, 0x00069002, std::string(14, '\0'));
    out += TnefAttribute(2, 0x00018010, title + '\0');
    out += TnefAttribute(2, 0x0006800F, data);
  }
  return out;
}

TEST(Containers, TnefAttachmentsAndACutOne) {
  ContainerScan s;
  const std::string tnef = s.Put("winmail.dat", TnefWith({{"notes.txt", "clean"}, {"tool.com", Virus()}}));
  RunResult r = s.Scan({"-z", "-allfiles", "-r3", tnef});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(tnef + "/notes.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(tnef, "tool.com")), std::string::npos) << r.out;

  const std::string whole = TnefWith({{"first.com", Virus()}, {"second.com", Virus() + Virus()}});
  const std::string cut = s.Put("cut.dat", whole.substr(0, whole.size() - 20));
  r = s.Scan({"-z", cut});
  EXPECT_NE(r.out.find(Alert(cut, "first.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: archive \"second.com\" could not be extracted.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

TEST(Containers, CompoundFileStreamsAndTheFileOfAnOle10NativePackage) {
  ContainerScan s;
  const std::string doc = s.Put(
      "report.doc",
      WriteCompoundFile({{"WordDocument", std::string(600, 'w')},
                         {"ObjectPool/_1234/\x01Ole10Native", Ole10Package("tool.com", "C:\\x\\tool.com", Virus())},
                         {"Macros/big", std::string(5000, 'b') + Virus()}}));
  const RunResult r = s.Scan({"-z", "-r3", doc});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(Alert(doc, "ObjectPool/_1234/tool.com")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Alert(doc, "Macros/big")), std::string::npos)
      << "a stream outside the mini stream: " << r.out;
  EXPECT_NE(r.out.find(doc + "/WordDocument\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

TEST(Containers, LibraryComplaintsAboutADamagedFileStayOffStandardError) {
  ContainerScan s;
  std::string doc = WriteCompoundFile({{"WordDocument", std::string(600, 'w')}, {"Data", Virus()}});
  doc[LayoutOf(doc).directory + 128 + 66] = 0;  // the first stream's entry: an unknown type
  const std::string path = s.Put("damaged.doc", doc);
  const RunResult r = s.Scan({"-z", path});
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// A PowerPoint record header: version and instance, type, length.
std::string PptRecord(uint16_t version, uint16_t instance, uint16_t type, const std::string& data) {
  std::string out;
  Append16(&out, static_cast<uint32_t>(version | instance << 4));
  Append16(&out, type);
  Append32(&out, static_cast<uint32_t>(data.size()));
  return out + data;
}

TEST(Containers, PresentationObjectsAreInflatedAndOpened) {
  ContainerScan s;
  const std::string embedded =
      WriteCompoundFile({{"\x01Ole10Native", Ole10Package("tool.com", "C:\\tool.com", Virus())}});
  std::string object;
  Append32(&object, static_cast<uint32_t>(embedded.size()));
  object += Deflated(embedded);
  const std::string records =
      PptRecord(0xF, 0, 0x03E8, PptRecord(0, 0, 0x0FF0, "slide") + PptRecord(0, 1, 0x1011, object)) +
      PptRecord(0, 0, 0x1011, std::string("not compressed ") + Virus());
  const std::string ppt = s.Put("talk.ppt", WriteCompoundFile({{"PowerPoint Document", records}}));
  const RunResult r = s.Scan({"-z", "-allfiles", "-r3", ppt});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(Alert(ppt, "PowerPoint Document/object1.ole")), std::string::npos) << "inflated: " << r.out;
  EXPECT_NE(r.out.find(Alert(ppt, "tool.com")), std::string::npos) << "inside the inflated object: " << r.out;
  EXPECT_NE(r.out.find(Alert(ppt, "PowerPoint Document/object2.ole")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(s.temp));
}

// A compiled script of either form: its FileInstall files are members, found
// under the path they were taken from; one whose data is damaged is reported
// as not extracted.
TEST(Containers, CompiledScriptsCarryTheirFiles) {
  ContainerScan s;
  for (qzpack::Au3Form form : {qzpack::Au3Form::kEa05, qzpack::Au3Form::kEa06}) {
    const std::string tag = form == qzpack::Au3Form::kEa05 ? "old" : "new";
    SCOPED_TRACE(tag);
    const std::string script =
        s.Put(tag + ".exe", AutoItScript(form, {{"C:\\src\\readme.txt", "clean"}, {"C:\\src\\tool.com", Virus()}},
                                         Au3Placement::kOverlay));
    RunResult r = s.Scan({"-z", "-allfiles", "-r3", script});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(script + "/C:\\src\\readme.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Alert(script, "C:\\src\\tool.com")), std::string::npos) << r.out;

    std::string whole = AutoItScript(form, {{"C:\\src\\tool.com", Virus()}}, Au3Placement::kOverlay);
    whole[whole.size() - 12] ^= 1;  // the last stored byte: the checksum fails
    const std::string damaged = s.Put(tag + "-damaged.exe", whole);
    r = s.Scan({"-z", damaged});
    EXPECT_NE(r.out.find("WARNING: archive \"C:\\src\\tool.com\" could not be extracted.\n"), std::string::npos)
        << r.out;
  }
  EXPECT_TRUE(fs::is_empty(s.temp));
}

}  // namespace
}  // namespace qz::test
