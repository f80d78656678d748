// Mail read as a container: the parts of messages and mailboxes, decoded,
// bare uuencoded blocks, and what a cut message still gives.
#include <gtest/gtest.h>

#include "codecs/uudecode.h"
#include "container_test_util.h"
#include "fixtures/container_fixtures.h"
#include "readers/mail_header_comments.h"

namespace qz {
namespace {

using test::MailMessage;
using test::MailPart;

const std::string kBinary = [] {
  std::string s;
  for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>(i * 7 + i / 256));
  return s;
}();

TEST(Uudecode, BeginLinesAndDataLines) {
  std::string name;
  EXPECT_TRUE(qzpack::ParseUuBegin("begin 644 a file.exe\r", &name));
  EXPECT_EQ(name, "a file.exe");
  for (const char* notBegin :
       {"begin 64 x", "begin 644", "begin 6449 x", "begin  644 x", "Begin 644 x", "begin 648 x"}) {
    EXPECT_FALSE(qzpack::ParseUuBegin(notBegin, &name)) << notBegin;
  }
  std::string out;
  EXPECT_EQ(qzpack::DecodeUuLine("#0V%T", &out), qzpack::UuLine::kData);
  EXPECT_EQ(out, "Cat");
  EXPECT_EQ(qzpack::DecodeUuLine("#0V", &out), qzpack::UuLine::kData) << "dropped trailing spaces are zeros";
  EXPECT_EQ(out.size(), 6u);
  EXPECT_EQ(qzpack::DecodeUuLine("`", &out), qzpack::UuLine::kEnd);
  EXPECT_EQ(qzpack::DecodeUuLine("end", &out), qzpack::UuLine::kEnd);
  EXPECT_EQ(qzpack::DecodeUuLine("hello world, this is prose", &out), qzpack::UuLine::kBad);
  EXPECT_EQ(qzpack::DecodeUuLine("#0V\x7f", &out), qzpack::UuLine::kBad);
}

TEST(MailHeaderComments, CommentsBeforeTheColonOfContentHeadersAreBlanked) {
  const struct {
    const char* line;
    const char* blanked;  // "" when the line is left as it is
  } kCases[] = {
      {"Content-Type(x): multipart/mixed", "Content-Type   "},
      {"content-type ((a) b)\t: text/plain", "content-type        \t"},
      {"MIME-Version(1.0 (q\\)) ):1.0", "MIME-Version            "},
      {"Content-Disposition(x)(y) : attachment", "Content-Disposition       "},
      {"Content-Type: text/plain", ""},       // no comment
      {"Content-Type (x: text/plain", ""},    // the comment never closes
      {"Content-Type(x) y: text/plain", ""},  // more than comments before the colon
      {"Content-Type(x)", ""},                // no colon
      {"Subject(x): hello", ""},              // not a content header
      {"Content-(x): y", ""},                 // no name after the prefix
      {"MIME-Versions(x): 1.0", ""},
  };
  for (const auto& c : kCases) {
    const std::string blanked = qzpack::BlankNameComments(c.line);
    EXPECT_EQ(blanked, c.blanked) << c.line;
    if (!blanked.empty()) {
      EXPECT_EQ(std::string(c.line).find(':'), blanked.size()) << c.line;
    }
  }
}

TEST(MailFamily, MailboxPartsDecodedAndBareUuencodedBlocks) {
  const std::string mbox =
      MailMessage("one",
                  {{"text/plain", "", "", "Hello, see attached.\n"},
                   {"application/octet-stream", "prog.bin", "base64", kBinary},
                   {"text/plain", "notes.txt", "quoted-printable", "caf\xc3\xa9 = 1\n"}},
                  true) +
      MailMessage("two",
                  {{"text/plain", "", "", "before\n" + test::UuencodedBlock("bare.bin", kBinary) + "after\n"}},
                  true) +
      MailMessage("three", {{"application/octet-stream", "uu.bin", "x-uuencode", kBinary}}, true);
  const std::vector<ReadMember> m = ReadMembers("box.mbox", mbox);
  ASSERT_EQ(m.size(), 6u);
  const struct {
    const char* name;
    std::string data;
  } expected[] = {
      {"part1.txt", "Hello, see attached.\n"},
      {"prog.bin", kBinary},
      {"notes.txt", "caf\xc3\xa9 = 1\n"},
      {"part1.txt", "before\nafter\n"},  // the block is a member of its own
      {"bare.bin", kBinary},
      {"uu.bin", kBinary},
  };
  for (size_t i = 0; i < m.size(); ++i) {
    EXPECT_EQ(m[i].name, expected[i].name) << i;
    EXPECT_EQ(m[i].rc, qzpack::kExtractOk) << i;
    EXPECT_EQ(m[i].data, expected[i].data) << i;
  }
}

TEST(MailFamily, ACutMessageGivesItsWholePartsAndFailsTheCutOnes) {
  const std::string whole = MailMessage("cut", {{"application/octet-stream", "first.bin", "base64", kBinary},
                                                {"application/octet-stream", "second.bin", "base64", kBinary}});
  const std::string cut = whole.substr(0, whole.rfind("second.bin") + 400);
  std::vector<ReadMember> m = ReadMembers("cut.eml", cut);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].name, "first.bin");
  EXPECT_EQ(m[0].data, kBinary);
  EXPECT_EQ(m[1].name, "second.bin");
  // Failed, with what was decoded before the cut kept for scanning.
  EXPECT_EQ(m[1].rc, qzpack::kExtractPartial);
  EXPECT_FALSE(m[1].data.empty());
  EXPECT_TRUE(kBinary.starts_with(m[1].data));

  // A uuencoded block without its end is damaged; the text around it is not.
  const std::string block = test::UuencodedBlock("bare.bin", kBinary);
  m = ReadMembers("b.eml",
                  MailMessage("b", {{"text/plain", "", "", "text\n" + block.substr(0, block.size() / 2)}}));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].rc, qzpack::kExtractOk);
  EXPECT_EQ(m[1].name, "bare.bin");
  EXPECT_EQ(m[1].rc, qzpack::kExtractPartial);
}

TEST(MailFamily, OnlyMailIsTakenAsMail) {
  const std::string notMail[] = {
      "Subject: one known header alone\n\nbody\n",
      "Hello: world\nFrom: x\n\nthe first header is no mail header\n",
      "From: a\nthis line is no header\nSubject: b\n\n",
      "plain text\n",
  };
  for (const std::string& text : notMail) {
    bool opened = true;
    ReadMembers("x.txt", text, &opened);
    EXPECT_FALSE(opened) << text;
  }
  bool opened = false;
  const std::vector<ReadMember> m = ReadMembers(
      "news", "Path: news.example!not-for-mail\nNewsgroups: comp.test\nSubject: s\n\narticle body\n", &opened);
  EXPECT_TRUE(opened);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].data, "article body\n");
}

}  // namespace
}  // namespace qz
