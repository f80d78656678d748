// Repair through QzeProc: harmless test viruses with recipes are removed
// down to the exact original bytes, and a repair that fails leaves the
// infected original as it was.
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine_fixture.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// What the program's callback is asked and what it answers.
struct CallbackState {
  std::wstring tempName;  // handed out for CbTempName
  bool refuse = false;
  int tempCalls = 0;
  int freeCalls = 0;
};
CallbackState g_callback;

int TestCallback(uint32_t type, qze::EngineRequest* request, void*) {
  switch (type) {
    case qze::CbTempName: {
      ++g_callback.tempCalls;
      if (g_callback.refuse) return qze::kCallbackFailed;
      auto* name = new wchar_t[301]();
      g_callback.tempName.copy(name, 300);
      request->pszTempName = name;
      return qze::kCallbackOk;
    }
    case qze::CbFreeTempName:
      ++g_callback.freeCalls;
      delete[] request->pszTempName;
      request->pszTempName = nullptr;
      return qze::kCallbackOk;
    default: return qze::kCallbackFailed;
  }
}

constexpr char kMetadata[] =
    "version 1.0.0.0\ndate 2024-01-01\n"
    "repair Test/Appender cut restore 3 from 20 to 0\n"
    "repair Test/Prepender remove 64\n"
    "repair Test/Variable cut\n";
// The markers spell QZ-TEST-APPENDER and QZ-TEST-PREPNDER.
constexpr char kBodies[] =
    "Test/Appender:0:*:515a2d544553542d415050454e444552\n"
    "Test/Prepender:0:0:515a2d544553542d505245504e444552\n"
    "Test/Variable:0:*:5a5a{0-4}5b5b\n"
    "Test/NoRecipe:0:*:6e6f2d726563697065\n";

std::string Host() {
  std::string host = "\xb4\x09\xba host program ";
  for (int i = 0; i < 300; ++i) host.push_back(static_cast<char>('a' + i % 26));
  return host;
}

// The host with its first three bytes replaced by a jump and the virus
// appended, which keeps the three original bytes 20 bytes into its body.
std::string AppenderInfected() {
  const std::string host = Host();
  return "\xe9\x34\x12" + host.substr(3) + "QZ-TEST-APPENDER" + "...." + host.substr(0, 3) + "tail";
}

std::string PrependerInfected() {
  std::string virus = "QZ-TEST-PREPNDER";
  virus.resize(64, '.');
  return virus + Host();
}

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_callback = CallbackState{};
    g_callback.tempName = dir_.File("QZ00010000.QZ$");
    ASSERT_EQ(CompileSet(dir_, kMetadata, "", kBodies, "set.vdf"), std::vector<std::string>{});
    ASSERT_EQ(engine_.Init({dir_.File("set.vdf")}, TestCallback), 0);
  }

  // Repairs the file and returns the status; the request's own temporary
  // name pointer must come back unchanged.
  uint16_t Repair(const std::wstring& path) {
    wchar_t own[] = L"own temporary name";
    qze::EngineRequest request{};
    request.pszPath = request.pszName = path.c_str();
    request.pszTempName = own;
    engine_.Call(&request, qze::CmdRepairFile);
    EXPECT_EQ(request.pszTempName, own);
    return request.wStatus;
  }

  ScratchDir dir_;
  Engine engine_;
};

TEST_F(RepairTest, RestoresTheExactOriginalBytes) {
  struct Case {
    const char* name;
    std::string infected;
  };
  const Case cases[] = {
      {"Test/Appender", AppenderInfected()},
      {"Test/Prepender", PrependerInfected()},
      {"Test/Variable", Host() + "\x5a\x5a\x01\x02\x5b\x5b virus"},
  };
  const fs::path sample = dir_.path() / "sample.com";
  for (const auto& c : cases) {
    g_callback.tempCalls = g_callback.freeCalls = 0;
    WriteBytes(sample, c.infected);
    fs::permissions(sample, fs::perms(0750));
    const qze::EngineRequest found = engine_.Scan(sample.wstring());
    ASSERT_STREQ(found.szDetection, c.name);
    EXPECT_EQ(found.wRepairable, 1) << c.name;

    EXPECT_EQ(Repair(sample.wstring()), qze::kStatusOk) << c.name;
    EXPECT_EQ(ReadBytes(sample.wstring()), Host()) << c.name;
    EXPECT_EQ(fs::status(sample).permissions(), fs::perms(0750)) << c.name;
    EXPECT_EQ(g_callback.tempCalls, 1);
    EXPECT_EQ(g_callback.freeCalls, 1);
    EXPECT_FALSE(fs::exists(g_callback.tempName)) << c.name;
    EXPECT_EQ(engine_.Scan(sample.wstring()).fFound, 0u) << c.name;
  }
}

TEST_F(RepairTest, WorksWhenTheTemporaryDirectoryIsOnAnotherFileSystem) {
  const fs::path other = "/dev/shm";
  struct stat a, b;
  if (stat(other.c_str(), &a) != 0 || stat(dir_.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  g_callback.tempName = (other / ("qz-repair-test-" + std::to_string(getpid()))).wstring();
  const fs::path sample = dir_.path() / "sample.com";
  WriteBytes(sample, AppenderInfected());
  EXPECT_EQ(Repair(sample.wstring()), qze::kStatusOk);
  EXPECT_EQ(ReadBytes(sample.wstring()), Host());
  EXPECT_FALSE(fs::exists(g_callback.tempName));
  EXPECT_FALSE(fs::exists(sample.string() + ".QZ$"));
}

// A repaired file is still the user's file: same owner, group, mode and
// user attributes; its other hard links see the cleaned content; a link
// named as the path stays a link to the repaired file.
TEST_F(RepairTest, KeepsTheFilesIdentity) {
  const fs::path sample = dir_.path() / "sample.com";
  WriteBytes(sample, AppenderInfected());
  fs::permissions(sample, fs::perms(0640));
  const bool attributes = setxattr(sample.c_str(), "user.origin", "web", 3, 0) == 0;
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(sample.c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(Repair(sample.wstring()), qze::kStatusOk);
  EXPECT_EQ(ReadBytes(sample.wstring()), Host());
  struct stat st;
  ASSERT_EQ(stat(sample.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  if (attributes) {
    char value[8] = {};
    EXPECT_EQ(getxattr(sample.c_str(), "user.origin", value, sizeof value), 3);
    EXPECT_STREQ(value, "web");
  }

  // Two names of one file: rewritten in place, the inode stays.
  const fs::path other = dir_.path() / "other-name.com";
  WriteBytes(sample, AppenderInfected());
  fs::create_hard_link(sample, other);
  ASSERT_EQ(stat(sample.c_str(), &st), 0);
  EXPECT_EQ(Repair(sample.wstring()), qze::kStatusOk);
  EXPECT_EQ(ReadBytes(other.wstring()), Host());
  struct stat after;
  ASSERT_EQ(stat(sample.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, st.st_ino);
  EXPECT_FALSE(fs::exists(g_callback.tempName));

  // A symbolic link named as the path.
  const fs::path link = dir_.path() / "link.com";
  fs::remove(other);
  WriteBytes(sample, AppenderInfected());
  fs::create_symlink(sample, link);
  EXPECT_EQ(Repair(link.wstring()), qze::kStatusOk);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBytes(sample.wstring()), Host());
}

// Where a new file could not take the original's place as the same file, the
// original is rewritten in place: in a directory the scanning user cannot
// write, and for another user's writable file, which a new file could not be
// given to. The scan runs as the user nobody when the tests run as root.
TEST_F(RepairTest, WhereANewFileCannotTakeItsPlaceTheFileIsRewrittenInPlace) {
  const bool root = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* what;
    bool directoryWritable;
    bool someoneElsesFile;  // owned by root, writable by all
  };
  const Case cases[] = {
      {"a directory that cannot be written", false, false},
      {"another user's writable file", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.someoneElsesFile && !root) continue;  // no other user to own it
    const fs::path dir = dir_.path() / "d";
    const fs::path temp = dir_.path() / "temp";
    fs::create_directory(dir);
    fs::create_directory(temp);
    const fs::path sample = dir / "sample.com";
    WriteBytes(sample, AppenderInfected());
    g_callback.tempName = (temp / "QZ00010000.QZ$").wstring();
    if (root) {
      fs::permissions(dir_.path(), fs::perms(0755));
      for (const fs::path& p : {dir, temp, sample}) {
        ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
      }
      if (c.someoneElsesFile) {
        ASSERT_EQ(chown(sample.c_str(), 0, 0), 0);
        fs::permissions(sample, fs::perms(0666));
      }
    }
    if (!c.directoryWritable) fs::permissions(dir, fs::perms(0555));
    struct stat before;
    ASSERT_EQ(stat(sample.c_str(), &before), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(99);
      _exit(Repair(sample.wstring()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fs::permissions(dir, fs::perms(0755));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), qze::kStatusOk);
    EXPECT_EQ(ReadBytes(sample.wstring()), Host());
    struct stat after;
    ASSERT_EQ(stat(sample.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_FALSE(fs::exists(g_callback.tempName));
    fs::remove_all(dir);
    fs::remove_all(temp);
  }
}

TEST_F(RepairTest, FailureLeavesTheOriginalUntouched) {
  const fs::path sample = dir_.path() / "sample.com";
  const fs::path planted = dir_.path() / "planted";
  struct Case {
    const char* what;
    std::string infected;
    std::function<void()> arrange;
    uint16_t status;
  };
  const Case cases[] = {
      {"callback refuses a name", AppenderInfected(), [] { g_callback.refuse = true; }, qze::kStatusTempCreate},
      {"temporary directory missing", AppenderInfected(),
       [&] { g_callback.tempName = dir_.File("no/such/dir/QZ.QZ$"); }, qze::kStatusTempCreate},
      {"temporary name taken", AppenderInfected(),
       [&] {
         WriteBytes(planted, "planted");
         g_callback.tempName = planted.wstring();
       },
       qze::kStatusTempCreate},
      {"no recipe", "x\x6e\x6f-recipe", [] {}, qze::kStatusNotRepairable},
      {"clean", Host(), [] {}, qze::kStatusNotRepairable},
      {"restored bytes cut off", AppenderInfected().substr(0, AppenderInfected().size() - 6), [] {},
       qze::kStatusNotRepairable},
  };
  for (const auto& c : cases) {
    g_callback = CallbackState{};
    g_callback.tempName = dir_.File("QZ00010000.QZ$");
    c.arrange();
    WriteBytes(sample, c.infected);
    EXPECT_EQ(engine_.Scan(sample.wstring()).wRepairable, c.status == qze::kStatusTempCreate) << c.what;
    EXPECT_EQ(Repair(sample.wstring()), c.status) << c.what;
    EXPECT_EQ(ReadBytes(sample.wstring()), c.infected) << c.what;
    EXPECT_EQ(g_callback.freeCalls, g_callback.tempCalls - (g_callback.refuse ? 1 : 0)) << c.what;
  }
  EXPECT_EQ(ReadBytes(planted.wstring()), "planted");
  EXPECT_EQ(Repair(dir_.File("missing")), qze::kStatusCannotOpen);
}

}  // namespace
}  // namespace qz::test
