// Which family opens a file: the best bid that recognises it. The families
// were once asked in one fixed order; a file that two families can read must
// go where that order sent it, so the order stands here as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "container_test_util.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/autoit_fixtures.h"
#include "fixtures/container_fixtures.h"
#include "fixtures/installer_fixtures.h"
#include "readers/reader_family.h"

namespace qz {
namespace {

using namespace test;

using qzpack::ReaderFamily;

// The families whose open succeeds on the file, in the former order.
std::vector<const ReaderFamily*> FamiliesThatOpen(const std::wstring& path) {
  std::vector<const ReaderFamily*> opened;
  for (const ReaderFamily* family : kFormerFamilyOrder) {
    qzpack::FormatId format = qzpack::kFormatNone;
    if (void* state = family->open(path, ~qzpack::FormatSet{0}, &format)) {
      family->close(state);
      opened.push_back(family);
    }
  }
  return opened;
}

TEST(FamilyBids, TheBestBidThatOpensIsTheFamilyTheFormerOrderChose) {
  const std::string data = "MZ member " + std::string(300, 'x');
  const std::string zip = WriteArchive("zip", "", {{"a.bin", data}});
  const std::string pdf = PdfWithStreams({data});
  const std::string page = "<html><img src=\"data:image/png;base64," + Base64Lines(data) + "\"></html>";
  const std::vector<CabinetEntry> cabinet = {{"a.bin", data}};
  struct Case {
    const char* what;
    std::string bytes;
    const ReaderFamily* family;  // the family that must read it
    bool tie;                    // another family opens it too
  };
  const std::vector<Case> cases = {
      // Libarchive would read the message as its one uuencoded block.
      {"message with a uuencoded part",
       MailMessage("m", {{"text/plain", "", "", "text\n" + UuencodedBlock("a.bin", data)}}, true),
       &qzpack::kMailFamily, true},
      {"zip of deflate64 members", AsDeflate64(zip), &qzpack::kZipMethodsFamily, true},
      {"zip of deflated members", zip, &qzpack::kLibarchiveFamily, false},
      {"gzip stream", GzipWithName("a.bin", data), &qzpack::kLibarchiveFamily, false},
      {"installer", NsisInstaller({{"a.bin", data}}, false, InstallerPacking::kDeflate), &qzpack::kNsisFamily,
       false},
      {"setup program", SetupProgram({{"a.bin", data}}, SetupLayout::kPlain), &qzpack::kIsSetupFamily, false},
      {"compiled script after a program",
       AutoItScript(qzpack::Au3Form::kEa06, {{">>>AUTOIT SCRIPT<<<", "MsgBox(0)"}}, Au3Placement::kOverlay),
       &qzpack::kAutoItFamily, false},
      {"PDF", pdf, &qzpack::kPdfFamily, false},
      // A zip appended to a PDF is read as the zip, its directory at the end.
      {"PDF with a zip appended", pdf + zip, &qzpack::kLibarchiveFamily, true},
      {"HTML page with a data URI", page, &qzpack::kHtmlFamily, false},
      // BinHex text on a page is read as the page.
      {"HTML page with BinHex text",
       page.substr(0, page.size() - 7) + "\n" + BinHexFile("b.bin", data, "") + "</html>", &qzpack::kHtmlFamily,
       true},
      {"BinHex file", BinHexFile("a.bin", data, "rsrc"), &qzpack::kBinHexFamily, false},
      {"InstallShield cabinet", CabinetWithHeader(cabinet), &qzpack::kIsCabinetFamily, false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::wstring path = PutFile(dir, "file" + std::to_string(&c - cases.data()), c.bytes);
    const std::vector<const ReaderFamily*> opened = FamiliesThatOpen(path);
    ASSERT_FALSE(opened.empty()) << c.what;
    EXPECT_EQ(opened.front(), c.family) << c.what << ": the former order chose " << opened.front()->name;
    EXPECT_EQ(opened.size() > 1, c.tie) << c.what;
    // Two families that bid alike recognise marks no file has both of, so
    // the registry's order never decides.
    std::vector<qzpack::Bid> bids;
    for (const ReaderFamily* family : qzpack::kReaderFamilies) {
      const qzpack::Bid bid = family->bid(std::string_view(c.bytes).substr(0, qzpack::kBidHeadBytes));
      if (bid == qzpack::kBidNone) continue;
      EXPECT_EQ(std::count(bids.begin(), bids.end(), bid), 0) << c.what << ": a second bid of " << bid;
      bids.push_back(bid);
    }
    qzpack::ArchiveHandle* h = qzpack::OpenArchive(path, ~qzpack::FormatSet{0}, 0);
    ASSERT_NE(h, nullptr) << c.what;
    EXPECT_EQ(h->family, c.family) << c.what << ": the bids chose " << h->family->name;
    qzpack::CloseArchive(h);
  }
}

}  // namespace
}  // namespace qz
