// Named streams in extended attributes ("user.DosStream.NAME:$DATA" and
// "user.NAME"), scanned as "FILE:NAME": findings, their order, directories,
// the actions on a stream and the quarantine round trip. Skipped where the
// file system of the temporary directory keeps no user attributes.
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/bytes.h"
#include "fixtures/zip_fixtures.h"
#include "harness/harness.h"
#include "harness/installation.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

// The EICAR test file, spelled in hex so that this source holds no test signature.
const std::string kEicar = [] {
  const std::string hex =
      "58354f2150254041505b345c505a58353428505e2937434329377d2445494341522d5354414e444152442d414e54495649"
      "5255532d544553542d46494c452124482b482a";
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}();
const std::string kAlert = "ALERT: [Eicar-Test-Signature] ";
const std::string kServer = "user.DosStream.";
const std::string kSuffix = ":$DATA";

void SetStream(const fs::path& path, const std::string& attribute, const std::string& value) {
  ASSERT_EQ(setxattr(path.c_str(), attribute.c_str(), value.data(), value.size(), 0), 0) << attribute;
}

bool HasAttribute(const fs::path& path, const std::string& attribute) {
  return getxattr(path.c_str(), attribute.c_str(), nullptr, 0) >= 0;
}

std::string Attribute(const fs::path& path, const std::string& attribute) {
  std::string value(65536, '\0');
  const ssize_t n = getxattr(path.c_str(), attribute.c_str(), value.data(), value.size());
  value.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return value;
}

// The user attributes of a file in the order the file system lists them.
std::vector<std::string> ListedAttributes(const fs::path& path) {
  std::string names(65536, '\0');
  const ssize_t n = listxattr(path.c_str(), names.data(), names.size());
  std::vector<std::string> out;
  for (size_t at = 0; n > 0 && at < static_cast<size_t>(n); at += out.back().size() + 1)
    out.emplace_back(names.c_str() + at);
  return out;
}

bool UserAttributesWork(Sandbox& box) {
  const fs::path probe = box.Write("probe", "");
  const bool works = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  fs::remove(probe);
  return works;
}

#define SKIP_WITHOUT_USER_ATTRIBUTES(box) \
  if (!UserAttributesWork(box)) GTEST_SKIP() << "the file system keeps no user attributes"

TEST(Streams, FindingsInStreamsInTheOrderOfTheBackupReaderReversed) {
  Sandbox box;
  SKIP_WITHOUT_USER_ATTRIBUTES(box);
  const fs::path file = box.Write("t/report.txt", "clean text\n");
  SetStream(file, kServer + "evil" + kSuffix, kEicar);
  SetStream(file, "user.second", kEicar);  // the stream view of NTFS drivers
  SetStream(file, kServer + "empty" + kSuffix, "");
  // Another namespace holds no stream (only root may write it).
  if (getuid() == 0) SetStream(file, "trusted.evil", kEicar);
  const std::string t = (box / "t").string();
  const RunResult r = RunQzcls({t}, {});
  EXPECT_EQ(r.exitCode, 1);
  std::vector<std::string> expected;
  for (const std::string& a : ListedAttributes(file)) {
    if (a == kServer + "evil" + kSuffix) expected.insert(expected.begin(), file.string() + ":evil");
    if (a == "user.second") expected.insert(expected.begin(), file.string() + ":second");
  }
  ASSERT_EQ(expected.size(), 2u);
  const size_t first = r.out.find(kAlert + expected[0] + " <<< ");
  const size_t second = r.out.find(kAlert + expected[1] + " <<< ");
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_LT(first, second) << r.out;
  EXPECT_EQ(r.out.find(kAlert, second + 1), std::string::npos) << "two findings only";
  // The file and its two streams with content; the empty one is not scanned.
  EXPECT_NE(r.out.find("files:        3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(expected[0] + "\n Date: "), std::string::npos);
  EXPECT_NE(r.out.find("Size: 68\n" + kAlert + expected[0]), std::string::npos);
}

TEST(Streams, ADirectorysStreamsBeforeItsFilesAndNamedFilesToo) {
  Sandbox box;
  SKIP_WITHOUT_USER_ATTRIBUTES(box);
  const fs::path sub = box.MakeDir("t/sub");
  const fs::path inner = box.Write("t/sub/inner.com", kEicar);
  SetStream(sub, kServer + "dirs" + kSuffix, kEicar);
  SetStream(box / "t", kServer + "top" + kSuffix, kEicar);  // named on the command line: not scanned
  RunResult r = RunQzcls({"-s", (box / "t").string()}, {});
  const size_t dirStream = r.out.find(kAlert + sub.string() + ":dirs <<<");
  const size_t file = r.out.find(kAlert + inner.string() + " <<<");
  EXPECT_NE(dirStream, std::string::npos) << r.out;
  EXPECT_LT(dirStream, file) << r.out;
  EXPECT_EQ(r.out.find(":top"), std::string::npos);
  // A named file's streams are scanned.
  const fs::path named = box.Write("named.txt", "clean");
  SetStream(named, kServer + "s" + kSuffix, kEicar);
  r = RunQzcls({named.string()}, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(kAlert + named.string() + ":s <<<"), std::string::npos) << r.out;
  // -dB switches streams off, and nothing else changes.
  r = RunQzcls({"-dB", named.string()}, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("files:        1"), std::string::npos) << r.out;
}

TEST(Streams, AStreamIsWalkedAsAnArchiveToo) {
  Sandbox box;
  SKIP_WITHOUT_USER_ATTRIBUTES(box);
  const fs::path file = box.Write("plain.txt", "plain");
  SetStream(file, kServer + "packed" + kSuffix, WriteZip({{"inner/evil.com", kEicar + std::string(4000, ' ')}}));
  RunResult r = RunQzcls({"-z", file.string()}, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(kAlert + file.string() + ":packed --> inner/evil.com <<< "), std::string::npos) << r.out;
  r = RunQzcls({file.string()}, {});
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST(Streams, AStreamIsScannedAlsoWhereAFileHasItsName) {
  Sandbox box;
  SKIP_WITHOUT_USER_ATTRIBUTES(box);
  const fs::path file = box.Write("g.txt", "clean");
  SetStream(file, kServer + "evil" + kSuffix, kEicar);
  box.Write("g.txt:evil", "a clean file whose name looks like a stream");
  const std::string streamAlert = kAlert + file.string() + ":evil <<< ";
  RunResult r = RunQzcls({file.string()}, {});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(streamAlert), std::string::npos) << r.out;
  // The walk lists the file of that name too and scans it as the file it is.
  r = RunQzcls({"-r3", box.dir().string()}, {});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(Count(r.out, kAlert), 1u) << r.out;
  EXPECT_EQ(Count(r.out, file.string() + ":evil\n Date: "), 2u) << r.out;
  // The actions take the stream's path, and refuse the file found there.
  r = RunQzcls({"-del", file.string()}, {});
  EXPECT_NE(r.out.find(streamAlert), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" error: could not delete file\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.Read("g.txt:evil"), "a clean file whose name looks like a stream");
  EXPECT_TRUE(HasAttribute(file, kServer + "evil" + kSuffix));

  // The other way round: the file is infected, the stream clean.
  SetStream(file, kServer + "evil" + kSuffix, "a clean stream");
  box.Write("g.txt:evil", kEicar);
  r = RunQzcls({"-del", box.dir().string()}, {});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(Count(r.out, kAlert), 1u) << r.out;
  EXPECT_FALSE(fs::exists(box / "g.txt:evil"));
  EXPECT_EQ(Attribute(file, kServer + "evil" + kSuffix), "a clean stream");
}

TEST(Streams, BothFormsOfAStreamAreScannedUnderNamesOfTheirOwn) {
  Sandbox box;
  SKIP_WITHOUT_USER_ATTRIBUTES(box);
  const fs::path file = box.Write("t.txt", "clean");
  const std::string server = kServer + "twin" + kSuffix, plain = "user.twin";
  const struct {
    std::string serverValue, plainValue;
    std::vector<std::string> alerts;
  } cases[] = {
      {"clean", kEicar, {":user.twin"}},
      {kEicar, "clean", {":twin"}},
      {kEicar, kEicar, {":twin", ":user.twin"}},
  };
  for (const auto& c : cases) {
    SetStream(file, server, c.serverValue);
    SetStream(file, plain, c.plainValue);
    const RunResult r = RunQzcls({file.string()}, {});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(Count(r.out, kAlert), c.alerts.size()) << r.out;
    for (const std::string& name : c.alerts) {
      EXPECT_NE(r.out.find(kAlert + file.string() + name + " <<< "), std::string::npos) << name << "\n" << r.out;
    }
  }
  // Each name reaches its own attribute.
  SetStream(file, server, "clean");
  const RunResult r = RunQzcls({"-del", file.string()}, {});
  EXPECT_NE(
      r.out.find(":user.twin <<< Contains detection pattern of the Eicar-Test-Signature virus\n file deleted.\n"),
      std::string::npos)
      << r.out;
  EXPECT_FALSE(HasAttribute(file, plain));
  EXPECT_EQ(Attribute(file, server), "clean");
}

TEST(Streams, DeleteRemovesTheStreamAndRenameRefuses) {
  Sandbox box;
  SKIP_WITHOUT_USER_ATTRIBUTES(box);
  const fs::path file = box.Write("d.txt", "the file's own content");
  SetStream(file, kServer + "evil" + kSuffix, kEicar);
  SetStream(file, kServer + "keep" + kSuffix, "clean stream");
  RunResult r = RunQzcls({"-ren", file.string()}, {});
  EXPECT_NE(r.out.find(kAlert + file.string() +
                       ":evil <<< Contains detection pattern of the Eicar-Test-Signature "
                       "virus\n ERROR: could not rename file\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(HasAttribute(file, kServer + "evil" + kSuffix));
  EXPECT_FALSE(fs::exists(box / "d.Vxt:evil"));
  r = RunQzcls({"-del", file.string()}, {});
  EXPECT_NE(r.out.find(":evil <<< Contains detection pattern of the Eicar-Test-Signature virus\n file deleted.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("deleted:        1"), std::string::npos);
  EXPECT_FALSE(HasAttribute(file, kServer + "evil" + kSuffix));
  EXPECT_EQ(Attribute(file, kServer + "keep" + kSuffix), "clean stream");
  EXPECT_EQ(box.Read("d.txt"), "the file's own content");
  // A name of any bytes is shown escaped and acted on exactly.
  SetStream(file, kServer + "b\xFF" + kSuffix, kEicar);
  r = RunQzcls({"-del", file.string()}, {});
  EXPECT_NE(r.out.find(kAlert + file.string() + ":b\\xFF <<<"), std::string::npos) << r.out;
  EXPECT_FALSE(HasAttribute(file, kServer + "b\xFF" + kSuffix));
}

TEST(Streams, QuarantineMoveAndRestoreRoundTrip) {
  Sandbox box;
  SKIP_WITHOUT_USER_ATTRIBUTES(box);
  const fs::path file = box.Write("host.doc", "host content");
  const std::string stream = kEicar + std::string("\0\x01\xFF tail", 8);
  SetStream(file, kServer + "evil" + kSuffix, stream);
  const fs::path q = box.MakeDir("q");
  RunResult r = RunQzcls({"-qua-move", q.string(), file.string()}, {});
  EXPECT_NE(r.out.find("File has been moved to quarantine."), std::string::npos) << r.out;
  EXPECT_FALSE(HasAttribute(file, kServer + "evil" + kSuffix));
  EXPECT_EQ(box.Read("host.doc"), "host content");
  std::vector<fs::path> quarantined;
  for (const auto& e : fs::directory_iterator(q)) quarantined.push_back(e.path());
  ASSERT_EQ(quarantined.size(), 1u);
  // The stored path is the stream's.
  const std::string qua = box.Read("q/" + quarantined[0].filename().string());
  std::string stored16;
  for (char c : file.string() + ":evil") stored16 += {c, '\0'};
  EXPECT_NE(qua.find(stored16), std::string::npos);

  r = RunQzcls({"-qua-restore", quarantined[0].string(), (box / "q").string()}, {});
  EXPECT_NE(r.out.find("File has been restored from quarantine."), std::string::npos) << r.out;
  EXPECT_EQ(Attribute(file, kServer + "evil" + kSuffix), stream);
  // Never over a stream that is there.
  r = RunQzcls({"-qua-restore", quarantined[0].string(), (box / "q").string()}, {});
  EXPECT_EQ(r.out.find("File has been restored from quarantine."), std::string::npos) << r.out;
}

TEST(Streams, RepairRewritesTheStream) {
  Installation v;
  SKIP_WITHOUT_USER_ATTRIBUTES(v.box);
  const std::string body = "QZ-TEST-STREAM-APPENDER-BODY";
  const RunResult compiled = v.CompileDefinitions("version 1.0.0.0\ndate 2025-01-01\nrepair W32/Stream.A cut\n", "",
                                                  "W32/Stream.A:0:*:" + HexOf(body) + "\n");
  ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
  const fs::path file = v.box.Write("prog.exe", "program");
  SetStream(file, kServer + "code" + kSuffix, "stream program bytes" + body);
  const RunResult r = v.Run({"-e", file.string()});
  EXPECT_NE(r.out.find(" file was repaired"), std::string::npos) << r.out;
  EXPECT_EQ(Attribute(file, kServer + "code" + kSuffix), "stream program bytes");
  EXPECT_EQ(v.box.Read("prog.exe"), "program");
}

}  // namespace
}  // namespace qz::test
