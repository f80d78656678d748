// Real clients of the protocol against the built daemon: clamdscan (Debian
// package clamdscan) in each of its modes, and the npm package clamscan in
// its socket mode. Each finds EICAR, every file of the outside corpus
// (clamav-testfiles: archives, containers, packed programs) and passes the
// clean file. A client that is not installed skips its test.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "fixtures/zip_fixtures.h"

namespace qz::service::test {
namespace {

namespace fs = std::filesystem;

// Both are absolute paths of installed packages. Without the program its test is skipped; without
// the corpus the same test fails on the size of the tree, while the npm test still runs on the two
// EICAR files.
const fs::path kClamdscan = "/usr/bin/clamdscan";
const fs::path kCorpus = "/usr/share/clamav-testfiles";

// A tree of the infected and the clean: EICAR alone and zipped, the corpus.
struct ClientTree {
  qz::test::Sandbox box;
  std::vector<std::string> infected;
  std::string clean;
  // The list keeps the full path of each file as written, because the clients print paths and the
  // tests look for them letter by letter. The plain EICAR file goes in first: the npm test takes
  // infected[0] as its single infected file.
  ClientTree() {
    infected.push_back(box.Write("tree/eicar.com", kEicar).string());
    infected.push_back(box.Write("tree/deep/eicar.zip", qz::test::WriteZip({{"a/eicar.com", kEicar}})).string());
    clean = box.Write("tree/clean.txt", "nothing to see\n").string();
    if (!fs::is_directory(kCorpus)) return;
    for (const auto& entry : fs::directory_iterator(kCorpus)) {
      const fs::path to = box / "tree/corpus" / entry.path().filename();
      fs::create_directories(to.parent_path());
      // Copying puts the corpus below the same root as the EICAR files, so one scan of "tree"
      // covers everything. The iteration does not descend, and whatever it finds counts as
      // infected.
      fs::copy_file(entry.path(), to);
      infected.push_back(to.string());
    }
  }
};

TEST(Clients, ClamdscanInEachMode) {
  if (!fs::exists(kClamdscan)) GTEST_SKIP() << "clamdscan is not installed";
  // With four threads a MULTISCAN can find idle ones for its helpers beside the thread its
  // connection holds.
  DaemonProcess daemon("MaxThreads 4\n");
  ClientTree tree;
  // Two files come from the test itself, so at least 39 must come from the corpus: 2 + 39 = 41
  // passes, 40 does not.
  ASSERT_GT(tree.infected.size(), 40u) << "the corpus of clamav-testfiles is missing";
  const fs::path local = tree.box.Write("local.conf", "LocalSocket " + daemon.socketPath() + "\n");
  const fs::path tcp =
      tree.box.Write("tcp.conf", "TCPSocket " + std::to_string(daemon.port()) + "\nTCPAddr 127.0.0.1\n");
  struct Case {
    fs::path config;
    std::vector<std::string> options;
  };
  // The --fdpass cases use the local socket, since a TCP connection cannot carry a descriptor.
  const Case cases[] = {
      {local, {}},
      {local, {"--stream"}},
      {local, {"--fdpass"}},
      {local, {"--multiscan"}},
      {local, {"--multiscan", "--fdpass"}},
      {tcp, {"--stream"}},
      {tcp, {}},
  };
  qz::test::RunOptions slow;
  slow.timeout = std::chrono::seconds(120);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--config-file=" + c.config.string(), "--no-summary"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> infectedArgs = args;
    infectedArgs.push_back((tree.box / "tree").string());
    const std::string label = c.config.filename().string() + (c.options.empty() ? "" : " " + c.options[0]);
    const qz::test::RunResult found = qz::test::Run(kClamdscan, infectedArgs, slow);
    // clamdscan exits with 1 when it found something, 0 when all was clean and 2 on an error, so 1
    // also rules out a file it could not scan.
    EXPECT_EQ(found.exitCode, 1) << label << "\n" << found.out << found.err;
    for (const std::string& file : tree.infected) {
      // The colon after the path keeps a name that begins another one from counting twice: "x.zip:
      // " does not match "x.zip.bz2: ".
      EXPECT_EQ(qz::test::Count(found.out, file + ": "), 1u) << label << ": " << file << "\n" << found.out;
    }
    // Together with the count of one per file, the equal total leaves no room for a finding on a
    // file outside the list.
    EXPECT_EQ(qz::test::Count(found.out, " FOUND\n"), tree.infected.size()) << label << "\n" << found.out;
    EXPECT_EQ(found.out.find(tree.clean), std::string::npos) << label;
    std::vector<std::string> cleanArgs = args;
    cleanArgs.push_back(tree.clean);
    const qz::test::RunResult clean = qz::test::Run(kClamdscan, cleanArgs, {});
    EXPECT_EQ(clean.exitCode, 0) << label << "\n" << clean.out << clean.err;
    EXPECT_EQ(clean.out, tree.clean + ": OK\n") << label;
  }
}

TEST(Clients, NpmClamscanOverTheLocalSocket) {
  const fs::path module = qz::test::BuildDir() / "npm-service/node_modules/clamscan";
  if (!fs::exists(module) || !fs::exists("/usr/bin/node"))
    GTEST_SKIP() << "node or the npm package clamscan is missing";
  DaemonProcess daemon;
  ClientTree tree;
  const fs::path script = fs::path(QZ_SOURCE_DIR) / "service/tests/npm_clamscan_client.js";
  qz::test::RunOptions options;
  // The script lies in the source tree, away from the modules in the build directory, so node has
  // to be told where to look for them.
  options.env["NODE_PATH"] = (qz::test::BuildDir() / "npm-service/node_modules").string();
  options.timeout = std::chrono::seconds(120);
  const qz::test::RunResult r = qz::test::Run(
      "/usr/bin/node",
      {script.string(), daemon.socketPath(), tree.infected[0], tree.clean, (tree.box / "tree").string()}, options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The checks search the script's raw JSON text, so spacing and the order of keys matter. What
  // follows the slash of the version is left open.
  EXPECT_NE(r.out.find("\"version\":\"Norquel 7.6.0.59/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"infected\":{\"isInfected\":true,\"viruses\":[\"Eicar-Test-Signature\"]}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"clean\":{\"isInfected\":false,\"viruses\":[]}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"stream\":{\"isInfected\":true,\"viruses\":[\"Eicar-Test-Signature\"]}"),
            std::string::npos)
      << r.out;
  // The number of bad files must match the list exactly; the text stops before the number of good
  // ones, which is not checked.
  EXPECT_NE(r.out.find("\"dir\":{\"bad\":" + std::to_string(tree.infected.size()) + ",\"good\":"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace qz::service::test
