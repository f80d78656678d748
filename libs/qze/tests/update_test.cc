// The update command against a mirror on the loopback address, made from
// the published test containers (versions 1 to 6 and their cdiffs): by
// cdiffs, by the whole container when a cdiff is missing or fails, already
// current, a mirror that stops mid-file (and the download resumed), one
// that serves a corrupt container, none at all, a proxy; and the command
// killed at every step, after which the old definitions still load.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "fixtures/certificates.h"
#include "fixtures/scratch_dir.h"
#include "mirror_server.h"
#include "name_server.h"
#include "outside_set.h"
#include "published_fixtures.h"
#include "update/update_run.h"

namespace {

namespace fs = std::filesystem;
using qz::ScratchDir;
using qz::WriteBytes;
using qz::test::kTestFiles;
using qz::test::MirrorServer;
using qz::test::ReadAll;
using qze::update::UpdateResult;

std::string TestFile(const std::string& name) { return ReadAll(kTestFiles / name); }

// The mirror at version `top`: DB.cvd of that version, the cdiffs up to
// it and their signature files, made of the test containers.
void Publish(MirrorServer& mirror, int top, const std::string& db = "test") {
  mirror.Put(db + ".cvd", TestFile("test-" + std::to_string(top) + ".cvd"));
  for (int v = 2; v <= top; ++v) {
    const std::string cdiff = "test-" + std::to_string(v) + ".cdiff";
    const std::string as = db + "-" + std::to_string(v) + ".cdiff";
    mirror.Put(as, TestFile(cdiff));
    mirror.Put(as + ".sign", TestFile(cdiff + ".sign"));
  }
}

class Updater {
 public:
  explicit Updater(const std::string& mirror) {
    settings_.mirror = mirror;
    settings_.databases = {"test"};
    settings_.store = (dir_.path() / "published").string();
    settings_.output = (dir_.path() / "norquel.vdf").string();
    settings_.trust.certificates = qz::test::IssuerOfTestSignatures(dir_.path());
    settings_.net.stallSeconds = 5;
    settings_.net.totalSeconds = 30;
  }
  qze::update::UpdateSettings& settings() { return settings_; }
  const ScratchDir& dir() const { return dir_; }
  UpdateResult Run() { return qze::update::RunUpdate(settings_); }

  // The version of the definition file: 0.0.0.V (0 when it does not load).
  uint32_t Version() {
    qz::test::Engine engine;
    qze::EngineInitRequest answer{};
    if (engine.Init({dir_.File("norquel.vdf")}, nullptr, &answer) != 0) return 0;
    return answer.dwVdfVersion >> 24;
  }
  std::string Output() { return ReadAll(settings_.output); }

 private:
  ScratchDir dir_;
  qze::update::UpdateSettings settings_;
};

long Count(MirrorServer& mirror, const std::string& request) {
  const auto r = mirror.Requests();
  return std::count(r.begin(), r.end(), request);
}
bool Asked(MirrorServer& mirror, const std::string& request) { return Count(mirror, request) > 0; }

TEST(OutsideDatabases, UpdateFetchesTheContainerThenTheCdiffsThenFindsItCurrent) {
  REQUIRE_OUTSIDE_SET();
  MirrorServer mirror;
  Publish(mirror, 3);
  Updater up(mirror.Url());
  UpdateResult r = up.Run();
  EXPECT_EQ(r.code, qze::update::kUpdated) << r.line;
  EXPECT_EQ(r.line, "the definitions were updated (test 3 from 0)");
  EXPECT_EQ(up.Version(), 3u);

  Publish(mirror, 6);
  r = up.Run();
  EXPECT_EQ(r.code, qze::update::kUpdated) << r.line;
  EXPECT_EQ(up.Version(), 6u);
  EXPECT_TRUE(Asked(mirror, "GET /test-4.cdiff"));
  EXPECT_TRUE(Asked(mirror, "GET /test-6.cdiff.sign"));
  // Only the header of the new container, by a range request.
  EXPECT_EQ(Count(mirror, "GET /test.cvd"), 1);
  EXPECT_TRUE(Asked(mirror, "GET /test.cvd bytes=0-511"));

  r = up.Run();
  EXPECT_EQ(r.code, qze::update::kAlreadyCurrent) << r.line;
  EXPECT_EQ(r.line, "the definitions are current (test 6)");
}

TEST(OutsideDatabases, UpdateAppliesCdiffsWithoutACertificateWhenTheirContentListVerifies) {
  REQUIRE_OUTSIDE_SET();
  MirrorServer mirror;
  Publish(mirror, 3);
  Updater up(mirror.Url());
  up.settings().trust.certificates.clear();
  ASSERT_EQ(up.Run().code, qze::update::kUpdated);
  Publish(mirror, 6);
  const UpdateResult r = up.Run();
  EXPECT_EQ(r.code, qze::update::kUpdated) << r.line;
  EXPECT_EQ(up.Version(), 6u);
  EXPECT_TRUE(Asked(mirror, "GET /test-6.cdiff"));
  EXPECT_FALSE(Asked(mirror, "GET /test-6.cdiff.sign"));
  EXPECT_EQ(Count(mirror, "GET /test.cvd"), 1);
}

TEST(OutsideDatabases, UpdateTakesTheWholeContainerWhenACdiffIsMissingOrFails) {
  REQUIRE_OUTSIDE_SET();
  for (const bool missing : {true, false}) {
    MirrorServer mirror;
    Publish(mirror, 3);
    Updater up(mirror.Url());
    ASSERT_EQ(up.Run().code, qze::update::kUpdated);
    Publish(mirror, 6);
    if (missing) {
      mirror.Remove("test-5.cdiff");
    } else {
      std::string corrupt = TestFile("test-5.cdiff");
      corrupt[corrupt.size() / 2] ^= 0x20;
      mirror.Put("test-5.cdiff", corrupt);
    }
    const UpdateResult r = up.Run();
    EXPECT_EQ(r.code, qze::update::kUpdated) << r.line;
    EXPECT_EQ(up.Version(), 6u) << missing;
    EXPECT_EQ(Count(mirror, "GET /test.cvd"), 2) << missing;
  }
}

// A store and definitions at version 3, from the mirror.
class UpdateFromVersion3 : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OUTSIDE_SET();
    Publish(mirror, 3);
    ASSERT_EQ(up.Run().code, qze::update::kUpdated);
  }
  MirrorServer mirror;
  Updater up{mirror.Url()};
};

TEST_F(UpdateFromVersion3, TheOldSetStaysWhenTheMirrorStopsMidFileAndTheDownloadResumes) {
  const std::string old_set = up.Output();

  // Stops mid-file (no cdiffs: the whole container comes).
  mirror.Put("test.cvd", TestFile("test-6.cvd"));
  mirror.CutOff("test.cvd", true);
  UpdateResult r = up.Run();
  EXPECT_EQ(r.code, qze::update::kMirrorUnreachable) << r.line;
  EXPECT_EQ(up.Output(), old_set);
  mirror.CutOff("test.cvd", false);
  r = up.Run();
  EXPECT_EQ(r.code, qze::update::kUpdated) << r.line;
  EXPECT_EQ(up.Version(), 6u);
  const size_t half = TestFile("test-6.cvd").size() / 2;
  EXPECT_TRUE(Asked(mirror, "GET /test.cvd bytes=" + std::to_string(half) + "-"))
      << ::testing::PrintToString(mirror.Requests());
}

TEST_F(UpdateFromVersion3, AContainerThatChangedOnTheMirrorDuringAnInterruptionComesAgainWhole) {
  mirror.Put("test.cvd", TestFile("test-5.cvd"));
  mirror.CutOff("test.cvd", true);
  ASSERT_EQ(up.Run().code, qze::update::kMirrorUnreachable);
  // The rest that the next run asks for is the rest of another file.
  mirror.CutOff("test.cvd", false);
  mirror.Put("test.cvd", TestFile("test-6.cvd"));
  const UpdateResult r = up.Run();
  EXPECT_EQ(r.code, qze::update::kUpdated) << r.line;
  EXPECT_EQ(up.Version(), 6u);
  const size_t half = TestFile("test-5.cvd").size() / 2;
  EXPECT_TRUE(Asked(mirror, "GET /test.cvd bytes=" + std::to_string(half) + "-"))
      << ::testing::PrintToString(mirror.Requests());
}

TEST_F(UpdateFromVersion3, WhatDoesNotVerifyIsRefusedAndEachFailureNamed) {
  const std::string old_set = up.Output();

  std::string corrupt = TestFile("test-6.cvd");
  corrupt[corrupt.size() - 10] ^= 1;
  mirror.Put("test.cvd", corrupt);
  UpdateResult r = up.Run();
  EXPECT_EQ(r.code, qze::update::kVerifyFailed) << r.line;
  EXPECT_NE(r.line.find("MD5 does not match"), std::string::npos) << r.line;
  EXPECT_EQ(up.Output(), old_set);

  mirror.Remove("test.cvd");
  r = up.Run();
  EXPECT_EQ(r.code, qze::update::kMirrorBroken) << r.line;
  EXPECT_EQ(r.line, mirror.Url() + "/test.cvd: not on the mirror (HTTP 404)");

  up.settings().mirror = "http://127.0.0.1:1";
  r = up.Run();
  EXPECT_EQ(r.code, qze::update::kMirrorUnreachable) << r.line;
  EXPECT_EQ(up.Output(), old_set);
}

TEST_F(UpdateFromVersion3, AStoreContainerWhoseHeaderIsDamagedIsFetchedAgain) {
  const fs::path stored = up.dir().path() / "published" / "test.cvd";
  std::string damaged = TestFile("test-3.cvd");
  damaged.replace(0, 11, "not a store");
  WriteBytes(stored, damaged);

  const UpdateResult r = up.Run();
  EXPECT_EQ(r.code, qze::update::kUpdated) << r.line;
  EXPECT_EQ(r.line, "the definitions were updated (test 3 from 0)");
  EXPECT_EQ(up.Version(), 3u);
  EXPECT_EQ(ReadAll(stored), TestFile("test-3.cvd"));
}

TEST(OutsideDatabases, UpdateGoesThroughTheProxyGiven) {
  REQUIRE_OUTSIDE_SET();
  MirrorServer proxy;
  Publish(proxy, 3);
  // A mirror no resolver knows: only the proxy reaches it.
  Updater up("http://mirror.invalid");
  up.settings().net.proxy = proxy.Url();
  const UpdateResult r = up.Run();
  EXPECT_EQ(r.code, qze::update::kUpdated) << r.line;
  EXPECT_TRUE(Asked(proxy, "proxied GET /test.cvd")) << ::testing::PrintToString(proxy.Requests());
}

TEST(OutsideDatabases, UpdateOverHttpsTrustsOnlyAMirrorWhoseCertificateVerifies) {
  REQUIRE_OUTSIDE_SET();
  const qz::test::LoopbackAuthority authority, stranger;
  MirrorServer mirror(authority.ServerCertificate(), authority.ServerKey());
  Publish(mirror, 3);
  // The stranger bears the authority's name, but not its key.
  const struct {
    const qz::test::LoopbackAuthority* ca;  // null: the system's store
    int code;
  } cases[] = {
      {&authority, qze::update::kUpdated},
      {&stranger, qze::update::kMirrorBroken},
      {nullptr, qze::update::kMirrorBroken},
  };
  for (const auto& c : cases) {
    Updater up(mirror.Url());
    if (c.ca) {
      up.settings().net.caFile = (up.dir().path() / "ca.pem").string();
      ASSERT_TRUE(c.ca->WriteCertificate(up.settings().net.caFile));
    }
    const UpdateResult r = up.Run();
    EXPECT_EQ(r.code, c.code) << r.line;
    if (c.code == qze::update::kUpdated) {
      EXPECT_EQ(up.Version(), 3u);
      continue;
    }
    EXPECT_TRUE(r.line.starts_with(mirror.Url() + "/test.cvd: the mirror's certificate is not trusted ("))
        << r.line;
    if (!c.ca) {
      EXPECT_TRUE(r.line.ends_with("(unable to get local issuer certificate)")) << r.line;
    }
    EXPECT_FALSE(fs::exists(up.settings().output));
  }
}

// The text of a version record that names `daily`, made `age` seconds ago.
std::string VersionRecordText(int daily, int64_t age = 0) {
  return "1.4.6:62:" + std::to_string(daily) + ":" + std::to_string(std::time(nullptr) - age) + ":0:90:49192:336";
}

constexpr char kRecordName[] = "current.versions.test";

// An updater of "daily" (the test containers under that name) that asks
// the version record of `dns` first.
void AskRecordFirst(Updater& up, const qz::test::NameServer& dns) {
  up.settings().databases = {"daily"};
  up.settings().versionRecord = kRecordName;
  up.settings().resolver.nameServer = dns.Address();
  up.settings().resolver.timeoutSeconds = 1;
}

TEST(VersionRecord, ItsTextNamesTheVersionsOfMainDailyAndBytecode) {
  qze::update::VersionRecord record;
  ASSERT_EQ(qze::update::ParseVersionRecord("1.4.6:62:27500:1767484800:0:90:49192:336", &record), "");
  EXPECT_EQ(record.versions, (std::map<std::string, uint32_t>{{"main", 62}, {"daily", 27500}, {"bytecode", 336}}));
  EXPECT_EQ(record.time, 1767484800);
  const struct {
    const char* text;
    const char* why;
  } refused[] = {
      {"1.4.6:62:27500:1767484800:0:90:49192", "the version record has too few fields"},
      {"1.4.6:62:x:1767484800:0:90:49192:336", "the version record has no version of daily"},
      {"1.4.6:0:27500:1767484800:0:90:49192:336", "the version record has no version of main"},
      {"1.4.6:62:27500::0:90:49192:336", "the version record has no time"},
      {"1.4.6:62:27500:1767484800:0:90:49192:99999999999", "the version record has no version of bytecode"},
  };
  for (const auto& c : refused) EXPECT_EQ(qze::update::ParseVersionRecord(c.text, &record), c.why) << c.text;
}

TEST(OutsideDatabases, UpdateAsksTheVersionRecordBeforeAnyHeader) {
  REQUIRE_OUTSIDE_SET();
  qz::test::NameServer dns(kRecordName, VersionRecordText(3));
  MirrorServer mirror;
  Publish(mirror, 3, "daily");
  Updater up(mirror.Url());
  AskRecordFirst(up, dns);
  UpdateResult r = up.Run();
  EXPECT_EQ(r.code, qze::update::kUpdated) << r.line;
  EXPECT_EQ(r.line, "the definitions were updated (daily 3 from 0)");
  EXPECT_EQ(up.Version(), 3u);

  Publish(mirror, 6, "daily");
  dns.SetText(VersionRecordText(6));
  r = up.Run();
  EXPECT_EQ(r.code, qze::update::kUpdated) << r.line;
  EXPECT_EQ(up.Version(), 6u);
  EXPECT_TRUE(Asked(mirror, "GET /daily-6.cdiff"));

  // Current: the mirror is not asked at all.
  size_t asked = mirror.Requests().size();
  r = up.Run();
  EXPECT_EQ(r.code, qze::update::kAlreadyCurrent) << r.line;
  EXPECT_EQ(r.line, "the definitions are current (daily 6)");
  EXPECT_EQ(mirror.Requests().size(), asked);

  // A record ahead of the mirror: the mirror's header has the last word.
  dns.SetText(VersionRecordText(7));
  asked = mirror.Requests().size();
  r = up.Run();
  EXPECT_EQ(r.code, qze::update::kAlreadyCurrent) << r.line;
  EXPECT_EQ(r.line, "the definitions are current (daily 6)");
  EXPECT_EQ(mirror.Requests().size(), asked + 1);
  EXPECT_EQ(mirror.Requests().back(), "GET /daily.cvd bytes=0-511");
  EXPECT_EQ(dns.Queries(), 4);
}

TEST(OutsideDatabases, UpdateReadsTheHeadersWhereTheVersionRecordFails) {
  REQUIRE_OUTSIDE_SET();
  const std::string read_instead = ", the headers were read instead";
  const struct {
    std::string text;         // "" for no such name
    const char* name_server;  // null: the test's
    std::string note;
  } cases[] = {
      {"", nullptr, "; current.versions.test: no answer (Unknown host)" + read_instead},
      {VersionRecordText(3, 4 * 3600 + 60), nullptr,
       "; current.versions.test: the version record is 4 hours old" + read_instead},
      {"v=spf1 -all", nullptr, "; current.versions.test: the version record has too few fields" + read_instead},
      {VersionRecordText(3), "127.0.0.1:1", "; current.versions.test: no answer ("},
      {VersionRecordText(3), "localhost", "; localhost: not a name server address" + read_instead},
  };
  for (const auto& c : cases) {
    qz::test::NameServer dns(kRecordName, c.text);
    MirrorServer mirror;
    Publish(mirror, 3, "daily");
    Updater up(mirror.Url());
    AskRecordFirst(up, dns);
    if (c.name_server) up.settings().resolver.nameServer = c.name_server;
    const UpdateResult r = up.Run();
    EXPECT_EQ(r.code, qze::update::kUpdated) << r.line;
    EXPECT_TRUE(r.line.starts_with("the definitions were updated (daily 3 from 0)" + c.note)) << r.line;
    EXPECT_TRUE(Asked(mirror, "GET /daily.cvd bytes=0-511")) << c.text;
    EXPECT_EQ(up.Version(), 3u);
  }
}

// Runs the command, killed with SIGKILL after `after` (or left to end when
// it is zero); its exit code, or -1 when killed.
int RunCommand(Updater& up, std::chrono::milliseconds after) {
  const auto& s = up.settings();
  std::vector<std::string> args = {QZ_UPDATE_PATH, "--mirror", s.mirror,        "--output",          s.output,
                                   "--database",   "test",     "--certificate", s.trust.certificates};
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (after.count() > 0) {
    std::this_thread::sleep_for(after);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(UpdateFromVersion3, KilledAtAnyStepItLeavesDefinitionsThatLoad) {
  Publish(mirror, 6);
  mirror.Remove("test-5.cdiff");  // cdiffs, then the whole container
  mirror.SlowDown(std::chrono::milliseconds(15));
  bool finished = false;
  for (int ms = 20; ms < 3000 && !finished; ms += 60) {
    const int code = RunCommand(up, std::chrono::milliseconds(ms));
    const uint32_t version = up.Version();
    EXPECT_TRUE(version == 3 || version == 6) << "killed after " << ms << " ms: version " << version;
    finished = code == qze::update::kUpdated;
  }
  mirror.SlowDown(std::chrono::milliseconds(0));
  const int code = RunCommand(up, std::chrono::milliseconds(0));
  EXPECT_TRUE(code == qze::update::kUpdated || code == qze::update::kAlreadyCurrent) << code;
  EXPECT_EQ(up.Version(), 6u);
}

}  // namespace
