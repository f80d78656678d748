// The heuristics of the levels 1 to 3 and the name and content checks they
// build on: extensions of object names, packers, mailboxes.
#include <gtest/gtest.h>

#include "checks/heuristics.h"
#include "checks/mailbox.h"
#include "checks/object_name.h"
#include "fixtures/bytes.h"
#include "fixtures/program_fixtures.h"
#include "unpack/packer_recognition.h"

namespace qz::test {
namespace {

TEST(ObjectName, ExtensionsOfTheLastComponent) {
  struct Case {
    const wchar_t* name;
    const char* last;
    const char* inner;
  };
  const Case cases[] = {
      {L"/home/u/invoice.pdf.exe", "EXE", "PDF"},
      {L"invoice.pdf        .Exe", "EXE", "PDF"},
      {L"/a.pdf/report.exe", "EXE", ""},
      {L"archive\\member.doc.scr", "SCR", "DOC"},
      {L".pdf.exe", "EXE", "PDF"},
      {L"README", "", ""},
      {L"/dir.d/README", "", ""},
      {L"photo.jp\u00e9g", "JP?G", ""},
  };
  for (const auto& c : cases) {
    const qze::NameExtensions e = qze::ExtensionsOf(c.name);
    EXPECT_EQ(e.last, c.last) << c.last;
    EXPECT_EQ(e.inner, c.inner) << c.last;
  }
}

TEST(Heuristics, LevelsSelectWhatIsJudged) {
  PeLayout upx;
  upx.sections = {{"UPX0", 0x4000, 0}, {"UPX1", 0x1000, 0x200}};
  const std::string pe = PeProgram(), packed = PeProgram(upx), elf = ElfProgram();
  const std::string text = "plain words\n";
  struct Case {
    const wchar_t* name;
    const std::string* content;
    const char* atLevel[4];  // the finding at levels 0 to 3
  };
  const Case cases[] = {
      {L"photo.jpg", &pe, {"", "HIDDENEXT/JPG.PE", "HIDDENEXT/JPG.PE", "HIDDENEXT/JPG.PE"}},
      {L"notes.TXT", &elf, {"", "HIDDENEXT/TXT.ELF", "HIDDENEXT/TXT.ELF", "HIDDENEXT/TXT.ELF"}},
      {L"backup.zip", &pe, {"", "", "", ""}},  // a self-extracting archive is a program
      {L"photo.jpg", &text, {"", "", "", ""}},
      // A program behind a document's name: certain at level 1 when the
      // content is one, by the name alone from level 2.
      {L"invoice.pdf.exe", &pe, {"", "HEUR-DBLEXT/PDF.EXE", "HEUR-DBLEXT/PDF.EXE", "HEUR-DBLEXT/PDF.EXE"}},
      {L"invoice.pdf.exe", &text, {"", "", "HEUR-DBLEXT/PDF.EXE", "HEUR-DBLEXT/PDF.EXE"}},
      {L"letter.doc      .vbs", &text, {"", "", "HEUR-DBLEXT/DOC.VBS", "HEUR-DBLEXT/DOC.VBS"}},
      {L"setup.1.2.exe", &pe, {"", "", "", ""}},
      {L"tool.exe", &packed, {"", "", "", "PCK/UPX"}},
      {L"tool.exe", &pe, {"", "", "", ""}},
      // The first that applies wins: a disguised packed program is HIDDENEXT.
      {L"tool.gif", &packed, {"", "HIDDENEXT/GIF.PE", "HIDDENEXT/GIF.PE", "HIDDENEXT/GIF.PE"}},
  };
  for (const auto& c : cases) {
    const qze::NameExtensions name = qze::ExtensionsOf(c.name);
    const std::string& bytes = *c.content;
    const qze::ExecutableHeader header = qze::ReadExecutableHeader(BytesOf(bytes), bytes.size());
    for (int level = 0; level <= 3; ++level) {
      EXPECT_EQ(qze::JudgeByHeuristics({level, name, header, BytesOf(bytes), bytes.size(), true}), c.atLevel[level])
          << c.atLevel[3] << " at level " << level;
    }
  }
}

TEST(Heuristics, TheHighestLevelBitWins) {
  EXPECT_EQ(qze::HeuristicLevel(0), 0);
  EXPECT_EQ(qze::HeuristicLevel(0x2000), 1);
  EXPECT_EQ(qze::HeuristicLevel(0x4000 | 0x0088), 2);
  EXPECT_EQ(qze::HeuristicLevel(0x2000 | 0x8000), 3);
}

// The UPX pack header as the packer writes it: "UPX!", version, format 9
// (32-bit PE), method, level, two checksums, unpacked and packed length.
std::string UpxPackHeader(uint32_t unpacked, uint32_t packed) {
  std::string h = "UPX!\x0d\x09\x02\x08";
  h += std::string(8, '\x11');
  for (uint32_t v : {unpacked, packed, 0x1a00u}) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
  }
  return h;
}

TEST(PackerRecognition, SectionNamesAndThePackersOwnHeader) {
  struct Case {
    const char* what;
    PeLayout layout;
    const char* bySections;  // reading the section table only
    const char* withPackHeader;
  };
  PeLayout upx;
  upx.sections = {{"UPX0", 0x4000, 0}, {"UPX1"}};
  PeLayout renamed;
  renamed.sections = {{".text", 0x4000, 0}, {".data", 0x1000, 0x200}};
  renamed.after_section_table = std::string(16, '\0') + UpxPackHeader(0x4200, 0x300);
  PeLayout inconsistent = renamed;
  inconsistent.after_section_table = UpxPackHeader(0x300, 0x4200);  // packed larger than unpacked
  PeLayout aspack;
  aspack.sections = {{".text"}, {".aspack"}, {".adata"}};
  const Case cases[] = {
      {"UPX sections", upx, "UPX", "UPX"},
      {"renamed sections, pack header kept", renamed, "", "UPX"},
      {"pack header with impossible lengths", inconsistent, "", ""},
      {"ASPack", aspack, "ASPack", "ASPack"},
      {"plain program", PeLayout{}, "", ""},
  };
  for (const auto& c : cases) {
    const std::string file = PeProgram(c.layout);
    const qze::ExecutableHeader h = qze::ReadExecutableHeader(BytesOf(file), file.size());
    EXPECT_EQ(qze::RecognisePacker(h, BytesOf(file), file.size(), false), c.bySections) << c.what;
    EXPECT_EQ(qze::RecognisePacker(h, BytesOf(file), file.size(), true), c.withPackHeader) << c.what;
  }
}

TEST(Mailbox, FromLineFollowedByHeaderFields) {
  struct Case {
    std::string text;
    bool mailbox;
  };
  const Case cases[] = {
      {"From a@example.com Thu Jul 31 13:49:50 2008\nFrom: a@example.com\nSubject: hi\n\nbody\n", true},
      {"From a@b Mon Jan  1 00:00:00 2024\r\nReceived: by x;\r\n\tMon, 1 Jan 2024\r\nTo: b@c\r\n", true},
      {"From a@b Mon Jan  1 00:00:00 2024\nSubject: only one field\n\nbody\n", false},
      {"From: a@example.com\nTo: b@example.com\n", false},  // a single message, no mailbox
      {"From here on, notes:\nthe first line\nthe second: line\n", false},
      {"From a@b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qze::IsMailbox(BytesOf(c.text)), c.mailbox) << c.text;
}

}  // namespace
}  // namespace qz::test
