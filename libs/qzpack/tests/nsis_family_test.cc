// Installers read through the library's core: names, content, and the
// bound on what a walk that extracts nothing decompresses.
#include <gtest/gtest.h>

#include "container_test_util.h"
#include "fixtures/installer_fixtures.h"

namespace qz {
namespace {

using test::InstallerPacking;
using test::NsisInstaller;

TEST(NsisFamily, FilesByTheirInstructionsNamesWithTheirContent) {
  for (bool solid : {false, true}) {
    for (InstallerPacking packing :
         {InstallerPacking::kDeflate, InstallerPacking::kLzma, InstallerPacking::kBzip2}) {
      bool opened = false;
      const auto members = ReadMembers(
          "setup.exe", NsisInstaller({{"a.txt", "first"}, {"b.bin", std::string(70000, 'b')}}, solid, packing),
          &opened);
      ASSERT_TRUE(opened);
      ASSERT_EQ(members.size(), 2u);
      EXPECT_EQ(members[0].name, "a.txt");
      EXPECT_EQ(members[0].data, "first");
      EXPECT_EQ(members[1].name, "b.bin");
      EXPECT_EQ(members[1].data, std::string(70000, 'b'));
    }
  }
}

// Passing over files of a solid installer without extracting them
// decompresses them; past 100 MiB at more than 1000 times the bytes read the
// walk ends, with one entry more that reports the rest as not read.
TEST(NsisFamily, PassingOverSolidFilesIsHeldToTheExpansionLimit) {
  const std::string zeros(60u << 20, '\0');
  const std::string setup =
      NsisInstaller({{"1", zeros}, {"2", zeros}, {"3", "end"}}, true, InstallerPacking::kLzma);
  ScratchDir dir;
  qzpack::ArchiveHandle* h = qzpack::OpenArchive(PutFile(dir, "big.exe", setup), ~qzpack::FormatSet{0}, 0);
  ASSERT_NE(h, nullptr);
  int found = 0;
  for (bool more = qzpack::FindMember(h, true); more; more = qzpack::FindMember(h, false)) ++found;
  EXPECT_EQ(found, 3);
  EXPECT_STREQ(h->entry.szName, "big.exe");
  EXPECT_EQ(h->lastError, "limit of the archive reached");
  qzpack::CloseArchive(h);
}

}  // namespace
}  // namespace qz
