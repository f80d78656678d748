// Repair through QzeProc: harmless test viruses with recipes are removed
// down to the exact original bytes, and a repair that fails leaves the
// infected original as it was.
#include <sys/stat.h>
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
  std::wstring temp_name;  // handed out for CbTempName
  bool refuse = false;
  int temp_calls = 0;
  int free_calls = 0;
};
CallbackState g_callback;

int TestCallback(uint32_t type, qze::EngineRequest* request, void*) {
  switch (type) {
    case qze::CbTempName: {
      ++g_callback.temp_calls;
      if (g_callback.refuse) return qze::kCallbackFailed;
      auto* name = new wchar_t[301]();
      g_callback.temp_name.copy(name, 300);
      request->pszTempName = name;
      return qze::kCallbackOk;
    }
    case qze::CbFreeTempName:
      ++g_callback.free_calls;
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
    g_callback.temp_name = dir_.File("QZ00010000.QZ$");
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
    g_callback.temp_calls = g_callback.free_calls = 0;
    WriteBytes(sample, c.infected);
    fs::permissions(sample, fs::perms(0750));
    const qze::EngineRequest found = engine_.Scan(sample.wstring());
    ASSERT_STREQ(found.szDetection, c.name);
    EXPECT_EQ(found.wRepairable, 1) << c.name;

    EXPECT_EQ(Repair(sample.wstring()), qze::kStatusOk) << c.name;
    EXPECT_EQ(ReadBytes(sample.wstring()), Host()) << c.name;
    EXPECT_EQ(fs::status(sample).permissions(), fs::perms(0750)) << c.name;
    EXPECT_EQ(g_callback.temp_calls, 1);
    EXPECT_EQ(g_callback.free_calls, 1);
    EXPECT_FALSE(fs::exists(g_callback.temp_name)) << c.name;
    EXPECT_EQ(engine_.Scan(sample.wstring()).fFound, 0u) << c.name;
  }
}

TEST_F(RepairTest, WorksWhenTheTemporaryDirectoryIsOnAnotherFileSystem) {
  const fs::path other = "/dev/shm";
  struct stat a, b;
  if (stat(other.c_str(), &a) != 0 || stat(dir_.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  g_callback.temp_name = (other / ("qz-repair-test-" + std::to_string(getpid()))).wstring();
  const fs::path sample = dir_.path() / "sample.com";
  WriteBytes(sample, AppenderInfected());
  EXPECT_EQ(Repair(sample.wstring()), qze::kStatusOk);
  EXPECT_EQ(ReadBytes(sample.wstring()), Host());
  EXPECT_FALSE(fs::exists(g_callback.temp_name));
  EXPECT_FALSE(fs::exists(sample.string() + ".QZ$"));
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
      {"callback refuses a name", AppenderInfected(), [] { g_callback.refuse = true; },
       qze::kStatusTempCreate},
      {"temporary directory missing", AppenderInfected(),
       [&] { g_callback.temp_name = dir_.File("no/such/dir/QZ.QZ$"); }, qze::kStatusTempCreate},
      {"temporary name taken", AppenderInfected(),
       [&] {
         WriteBytes(planted, "planted");
         g_callback.temp_name = planted.wstring();
       },
       qze::kStatusTempCreate},
      {"no recipe", "x\x6e\x6f-recipe", [] {}, qze::kStatusNotRepairable},
      {"clean", Host(), [] {}, qze::kStatusNotRepairable},
      {"restored bytes cut off", AppenderInfected().substr(0, AppenderInfected().size() - 6), [] {},
       qze::kStatusNotRepairable},
  };
  for (const auto& c : cases) {
    g_callback = CallbackState{};
    g_callback.temp_name = dir_.File("QZ00010000.QZ$");
    c.arrange();
    WriteBytes(sample, c.infected);
    EXPECT_EQ(engine_.Scan(sample.wstring()).wRepairable, c.status == qze::kStatusTempCreate) << c.what;
    EXPECT_EQ(Repair(sample.wstring()), c.status) << c.what;
    EXPECT_EQ(ReadBytes(sample.wstring()), c.infected) << c.what;
    EXPECT_EQ(g_callback.free_calls, g_callback.temp_calls - (g_callback.refuse ? 1 : 0)) << c.what;
  }
  EXPECT_EQ(ReadBytes(planted.wstring()), "planted");
  EXPECT_EQ(Repair(dir_.File("missing")), qze::kStatusCannotOpen);
}

}  // namespace
}  // namespace qz::test
