// Compiled AutoIt scripts read through the library's core: both forms in
// each place the data stands, the script as text, the embedded files as
// they were, and damage answered as such.
#include <gtest/gtest.h>

#include <filesystem>

#include "container_test_util.h"
#include "fixtures/autoit_fixtures.h"
#include "fixtures/bytes.h"

namespace qz {
namespace {

using qzpack::Au3Form;
using test::Au3FixtureEntry;
using test::Au3NumberToken;
using test::Au3Placement;
using test::Au3StringToken;
using test::Au3TokenStream;
using test::AutoItScript;

const char kFileKind[] = "C:\\build\\tool.com";

// A file with runs and repeats, so that its compressed form has matches of
// every length step and reaches past one read block.
std::string ToolBytes() {
  std::string out = "MZ tool ";
  for (int i = 0; out.size() < 70000; ++i)
    out += std::string(i % 700, static_cast<char>('a' + i % 26)) + std::to_string(i);
  return out;
}

// The script entry of each form: UTF-16 text in the old one, tokens in the new.
Au3FixtureEntry ScriptEntry(Au3Form form, bool compressed) {
  if (form == Au3Form::kEa05) {
    return {">AUTOIT UNICODE SCRIPT<", "\xFF\xFE" + test::Utf16Of("MsgBox(0, \"Hi\", \"There\")\r\n"), compressed};
  }
  return {">>>AUTOIT SCRIPT<<<",
          Au3TokenStream({Au3StringToken(0x31, "MSGBOX") + "\x47" + Au3NumberToken(0x05, 0, 4) + "\x40" +
                          Au3StringToken(0x36, "Hi") + "\x40" + Au3StringToken(0x36, "There") + "\x48"}),
          compressed};
}

TEST(AutoItFamily, BothFormsInEveryPlaceGiveTheScriptAndTheFiles) {
  for (Au3Form form : {Au3Form::kEa05, Au3Form::kEa06}) {
    for (Au3Placement placement : {Au3Placement::kOverlay, Au3Placement::kResource, Au3Placement::kBare}) {
      for (bool compressed : {true, false}) {
        SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(form) << " placement "
                                        << static_cast<int>(placement) << " compressed " << compressed);
        const std::string file = AutoItScript(form,
                                              {ScriptEntry(form, compressed),
                                               {">>>AUTOIT NO CMDEXECUTE<<<", "", false},
                                               {kFileKind, ToolBytes(), compressed}},
                                              placement);
        bool opened = false;
        const auto members = ReadMembers("compiled.exe", file, &opened);
        ASSERT_TRUE(opened);
        ASSERT_EQ(members.size(), 2u);
        EXPECT_EQ(members[0].name, "script.au3");
        EXPECT_EQ(members[0].rc, qzpack::kExtractOk);
        EXPECT_EQ(members[0].data, form == Au3Form::kEa05 ? "MsgBox(0, \"Hi\", \"There\")\r\n"
                                                          : "MSGBOX ( 0 , \"Hi\" , \"There\" )\r\n");
        EXPECT_EQ(members[1].name, kFileKind);
        EXPECT_EQ(members[1].rc, qzpack::kExtractOk);
        EXPECT_EQ(members[1].data, ToolBytes());
      }
    }
  }
}

TEST(AutoItFamily, TokensBecomeLinesOfSource) {
  const std::string tokens = Au3TokenStream({
      std::string("\x00\x20\x00\x00\x00", 5) + Au3StringToken(0x34, "_MAIN") + "\x47" + Au3StringToken(0x33, "A") +
          "\x48",
      Au3StringToken(0x30, "LOCAL") + Au3StringToken(0x33, "X") + "\x41" + Au3NumberToken(0x05, 0xFFFFFFFF, 4) +
          "\x49" + Au3NumberToken(0x10, 1ull << 40, 8) + "\x4C" + Au3NumberToken(0x20, 0x3FF8000000000000ull, 8),
      Au3StringToken(0x36, "say \"hi\"") + "\x4D" + Au3StringToken(0x32, "CRLF") + "\x4D" +
          Au3StringToken(0x33, "O") + Au3StringToken(0x35, "NAME") + "\x4E" + Au3NumberToken(0x01, 7, 4) + "\x4F",
      Au3StringToken(0x37, "#NOTRAYICON"),
      "",
      std::string("\x00\x21\x00\x00\x00", 5),
  });
  const auto members = ReadMembers(
      "script.a3x", AutoItScript(Au3Form::kEa06, {{">>>AUTOIT SCRIPT<<<", tokens, true}}, Au3Placement::kBare));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].rc, qzpack::kExtractOk);
  EXPECT_EQ(members[0].data,
            "Func _MAIN ( $A )\r\n"
            "LOCAL $X = -1 + 1099511627776 * 1.5\r\n"
            "\"say \"\"hi\"\"\" & @CRLF & $O .NAME [ Function7 ]\r\n"
            "#NOTRAYICON\r\n"
            "\r\n"
            "EndFunc\r\n");
}

// A damaged entry answers failure; the entries after it are still read.
TEST(AutoItFamily, DamagedEntriesAnswerFailure) {
  const std::string good = "the second file";
  auto build = [&](const std::string& first, bool compressed, Au3Form form = Au3Form::kEa06) {
    return AutoItScript(form, {{kFileKind, first, compressed}, {"C:\\b.txt", good, false}}, Au3Placement::kBare);
  };
  const std::string plain = build(ToolBytes(), false);
  std::string flipped = plain;
  flipped[1240] ^= 0x20;  // inside the first file's stored bytes
  const std::string badTokens = AutoItScript(
      Au3Form::kEa06, {{">>>AUTOIT SCRIPT<<<", Au3TokenStream({"\x99"}), true}, {"C:\\b.txt", good, false}},
      Au3Placement::kBare);
  const std::string shortTokens =
      AutoItScript(Au3Form::kEa06,
                   {{">>>AUTOIT SCRIPT<<<", test::Le32Bytes(3) + Au3StringToken(0x30, "IF") + "\x7F", true},
                    {"C:\\b.txt", good, false}},
                   Au3Placement::kBare);
  // A match 8 bytes back at the start of the output, its checksum right.
  const std::string before = AutoItScript(
      Au3Form::kEa06,
      {{kFileKind, "abc", true, std::string("EA06\0\0\0\3\x00\x10\x00", 11)}, {"C:\\b.txt", good, false}},
      Au3Placement::kBare);
  // What was decoded before the damage was found is kept, for scanning.
  const struct {
    const char* what;
    std::string file;
    int32_t rc;
  } cases[] = {
      {"checksum", flipped, qzpack::kExtractPartial},
      {"unknown opcode", badTokens, qzpack::kExtractDamaged},
      {"script ends before its last line", shortTokens, qzpack::kExtractDamaged},
      {"match before the output", before, qzpack::kExtractDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto members = ReadMembers("compiled.a3x", c.file);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].rc, c.rc);
    EXPECT_EQ(members[1].rc, qzpack::kExtractOk);
    EXPECT_EQ(members[1].data, good);
  }
  // A kind longer than any path is damage: the walk ends before it.
  const std::string longKind = AutoItScript(
      Au3Form::kEa05, {{"C:\\b.txt", good, false}, {std::string(40000, 'a'), good, false}}, Au3Placement::kOverlay);
  ScratchDir dir;
  qzpack::ArchiveHandle* h = qzpack::OpenArchive(PutFile(dir, "long.exe", longKind), ~qzpack::FormatSet{0}, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(qzpack::FindMember(h, true));
  // The rest of the file, unread, is reported once.
  EXPECT_TRUE(qzpack::FindMember(h, false));
  EXPECT_STREQ(h->entry.szName, "long.exe");
  EXPECT_EQ(qzpack::ExtractCurrent(h, dir.path().wstring(), L"rest"), qzpack::kExtractDamaged);
  EXPECT_FALSE(qzpack::FindMember(h, false));
  EXPECT_EQ(h->lastError, "damaged script data");
  qzpack::CloseArchive(h);
  // Cut inside the first file: it fails and the walk ends there.
  const auto cut = ReadMembers("cut.exe", plain.substr(0, plain.size() / 2));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].rc, qzpack::kExtractDamaged);
}

// The outside corpus: the script text of both forms.
TEST(AutoItFamily, CorpusScriptsReadAsText) {
  const std::filesystem::path corpus = "/usr/share/clamav-testfiles";
  if (!std::filesystem::exists(corpus / "clam.ea06.exe")) GTEST_SKIP() << "clamav-testfiles is not installed";
  const struct {
    const char* file;
    const char* line;
  } cases[] = {{"clam.ea05.exe", "FileInstall(\"C:\\clam.exe\", $tmp, 1)"},
               {"clam.ea06.exe", "FILEINSTALL ( \"C:\\clam.exe\" , $TMP , 1 )\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto members = ReadMembers(c.file, ReadBytes((corpus / c.file).wstring()));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "script.au3");
    EXPECT_NE(members[0].data.find(c.line), std::string::npos)
        << members[0].data.substr(members[0].data.size() - 300);
    EXPECT_EQ(members[1].name, "C:\\clam.exe");
    EXPECT_EQ(members[1].data.size(), 544u);
  }
}

}  // namespace
}  // namespace qz
