// The strings of a program's version information, from a resource made as
// the resource compiler makes one, whole and cut anywhere.
#include "pe/version_info.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/bytes.h"
#include "fixtures/program_fixtures.h"
#include "fixtures/scratch_dir.h"

namespace qz::pe {
namespace {

// The order matters: both tests use this list, and the first compares results with it index by
// index.
const std::vector<std::pair<std::string, std::string>> kStrings = {
    {"CompanyName", "Evil Corp"}, {"FileDescription", "A tool"}, {"OriginalFilename", "x.exe"}};

TEST(VersionInfo, EachStringFromItsKeyToTheEndOfItsValue) {
  const std::string resource = test::VersionInfo(kStrings);
  // A base other than zero shows that offsets are given for the file, not the resource; the
  // comparison below subtracts it again.
  const std::vector<VersionString> strings = ParseVersionInfo(platform::AsBytes(resource), 1000);
  ASSERT_EQ(strings.size(), kStrings.size());
  for (size_t i = 0; i < strings.size(); ++i) {
    EXPECT_EQ(resource.substr(strings[i].offset - 1000, strings[i].end - strings[i].offset),
              test::VersionStringBytes(kStrings[i].first, kStrings[i].second))
        << kStrings[i].first;
  }
  // Cut anywhere, it gives the strings that lie whole before the cut.
  for (size_t cut = 0; cut < resource.size(); ++cut) {
    std::string damaged = resource.substr(0, cut);
    // With a base of 0, `end` counts from the start of the resource and can be compared with the
    // cut directly. Padding must not carry it past the bytes given.
    for (const VersionString& s : ParseVersionInfo(platform::AsBytes(damaged), 0)) EXPECT_LE(s.end, cut);
  }
  // Not version information.
  std::string other = resource;
  // Offset 6 is the first character of the root block's key, just after the six-byte block header,
  // so the key no longer matches and nothing is parsed.
  other[6] = 'X';
  EXPECT_TRUE(ParseVersionInfo(platform::AsBytes(other), 0).empty());
}

TEST(VersionInfo, ReadFromTheProgramsResources) {
  const std::string resource = test::VersionInfo(kStrings);
  ScratchDir dir;
  const std::string program = test::PeProgramWithVersionInfo(resource);
  WriteBytes(dir.path() / "program.exe", program);
  platform::RandomAccessFile file;
  ASSERT_EQ(file.Open(dir.File("program.exe")), 0);
  const std::optional<PeLayout> layout = ReadPeHeaders(file, program.size());
  ASSERT_TRUE(layout);
  // Goes the whole way: headers, resource directory, version resource, then the parser.
  const std::vector<VersionString> read = ReadVersionStrings(file, program.size(), *layout);
  // The expected result parses the same bytes directly at the fixture's known offset, so a
  // difference points to the resource lookup or address mapping, not to the parsing.
  const std::vector<VersionString> parsed =
      ParseVersionInfo(platform::AsBytes(resource), test::kVersionResourceOffset);
  ASSERT_EQ(read.size(), parsed.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].offset, parsed[i].offset);
    EXPECT_EQ(read[i].end, parsed[i].end);
  }
}

}  // namespace
}  // namespace qz::pe
