// Actions killed with SIGKILL at several moments of their work: whatever the
// moment, what a user finds afterwards is whole. A move into quarantine
// leaves the original or a complete quarantine file (never a partial one
// that restores part of the file), a restore leaves the whole file at its
// path or nothing there, a repair leaves the whole original or the whole
// cleaned content at the path, or the whole cleaned content in its
// temporary copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "harness/installation.h"
#include "harness/test_viruses.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBig = 32u << 20;

std::string BigHost() {
  std::string host(kBig, '\0');
  for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<char>((i * 7) ^ (i >> 13));
  return host;
}

std::string ReadFile(const fs::path& path) {
  std::string bytes;
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return bytes;
}

// The original bytes a quarantine file holds, or "<not a quarantine file>".
std::string QuarantinedBytes(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  if (bytes.size() <= 220 || bytes.compare(0, 12, std::string("Norquel Qua\0", 12)) != 0) {
    return "<not a quarantine file>";
  }
  uint32_t offset = 0;
  for (int i = 3; i >= 0; --i) offset = offset << 8 | static_cast<unsigned char>(bytes[16 + i]);
  std::string data = bytes.substr(offset);
  for (char& c : data) c = static_cast<char>(c ^ 0xA5);
  return data;
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) files.push_back(e.path());
  return files;
}

// The size of the first file in `dir` whose name starts with `prefix`; 0 when none.
uintmax_t SizeOf(const fs::path& dir, const std::string& prefix) {
  for (const auto& f : FilesIn(dir)) {
    if (f.filename().string().rfind(prefix, 0) == 0) {
      std::error_code ec;
      const uintmax_t size = fs::file_size(f, ec);
      return ec ? 0 : size;
    }
  }
  return 0;
}

bool Exists(const fs::path& dir, const std::string& prefix) {
  for (const auto& f : FilesIn(dir)) {
    if (f.filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

struct Moment {
  const char* what;
  std::function<bool()> reached;
};

TEST(InterruptedActions, AKilledMoveLeavesTheOriginalOrACompleteQuarantineFile) {
  TestViruses v;
  const std::string data = BigHost() + kUnrepairable;
  const fs::path original = v.box / "t/big.com";
  const fs::path qua = v.box / "qua";
  const Moment moments[] = {
      {"the copy is begun", [&] { return Exists(qua, "incoming"); }},
      {"a third is copied", [&] { return SizeOf(qua, "incoming") >= data.size() / 3; }},
      {"two thirds are copied", [&] { return SizeOf(qua, "incoming") >= data.size() / 3 * 2; }},
      {"the quarantine file has its name", [&] { return Exists(qua, "0"); }},
      {"never", [] { return false; }},
  };
  RunOptions options;
  options.cwd = v.box.dir();
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    fs::remove_all(v.box / "t");
    fs::remove_all(qua);
    fs::create_directory(qua);
    v.box.Write("t/big.com", data);
    const bool killed =
        RunUntil(v.bin / "qzcls", {"-qua-move", qua.string(), original.string()}, options, m.reached);
    EXPECT_EQ(killed, std::string(m.what) != "never");
    size_t complete = 0;
    for (const auto& f : FilesIn(qua)) {
      const std::string held = QuarantinedBytes(f);
      if (f.extension() != ".qua") {
        // A file cut off under its temporary name is no quarantine file.
        EXPECT_TRUE(held == data || held == "<not a quarantine file>") << f;
        continue;
      }
      EXPECT_EQ(held == data, true) << f;
      ++complete;
    }
    EXPECT_LE(complete, 1u);
    if (fs::exists(original)) {
      EXPECT_EQ(ReadFile(original) == data, true);
    } else {
      EXPECT_EQ(complete, 1u) << "the file is lost";
    }
    if (!killed) {
      EXPECT_EQ(FilesIn(qua).size(), 1u);
    }
  }
}

TEST(InterruptedActions, AKilledRestoreLeavesTheWholeFileOrNothingAtThePath) {
  TestViruses v;
  const std::string infected = BigHost() + kUnrepairable;
  const fs::path original = v.box / "t/big.com";
  v.box.Write("t/big.com", infected);
  const fs::path qua = v.box.MakeDir("qua");
  const fs::path empty = v.box.MakeDir("empty");
  RunOptions options;
  options.cwd = v.box.dir();
  ASSERT_EQ(v.Run({"-qua-copy", qua.string(), v.Path("t")}).exitCode, 1);
  const std::vector<fs::path> files = FilesIn(qua);
  ASSERT_EQ(files.size(), 1u);
  const std::string quaPath = files[0].string();
  const Moment moments[] = {
      {"the restore is begun", [&] { return Exists(v.box / "t", "big.com.QZ$"); }},
      {"a third is written", [&] { return SizeOf(v.box / "t", "big.com.QZ$") >= infected.size() / 3; }},
      {"the file has its name", [&] { return fs::exists(original); }},
      {"never", [] { return false; }},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    fs::remove_all(v.box / "t");
    fs::create_directory(v.box / "t");
    RunUntil(v.bin / "qzcls", {"-qua-restore", quaPath, empty.string()}, options, m.reached);
    if (fs::exists(original)) {
      EXPECT_EQ(ReadFile(original) == infected, true);
    }
    // Whatever the moment, a later restore is not blocked by a partial file.
    const RunResult again = v.Run({"-qua-restore", quaPath, empty.string()});
    EXPECT_TRUE(again.out.find("File has been restored from quarantine.") != std::string::npos ||
                again.out.find("File is already present.") != std::string::npos)
        << again.out;
    EXPECT_EQ(ReadFile(original) == infected, true);
  }
}

TEST(InterruptedActions, AKilledRepairLeavesAWholeFileAtThePathOrInItsCopy) {
  TestViruses v;
  const std::string cleaned = BigHost();
  const std::string infected = cleaned + kAppender;
  const fs::path original = v.box / "t/big.exe";
  const fs::path temp = v.box / "temp";
  RunOptions options;
  options.cwd = v.box.dir();
  options.env["TEMP"] = temp.string() + "/";
  const Moment moments[] = {
      {"the copy is begun", [&] { return Exists(temp, "QZ"); }},
      {"half of the copy is written", [&] { return SizeOf(temp, "QZ") >= cleaned.size() / 2; }},
      {"the copy is complete", [&] { return SizeOf(temp, "QZ") >= cleaned.size(); }},
      {"never", [] { return false; }},
  };
  // Replaced by a rename, and (with a second name) rewritten in place.
  for (bool secondName : {false, true}) {
    for (const Moment& m : moments) {
      SCOPED_TRACE(std::string(m.what) + (secondName ? ", in place" : ", by rename"));
      fs::remove_all(v.box / "t");
      fs::remove_all(temp);
      fs::create_directory(temp);
      v.box.Write("t/big.exe", infected);
      if (secondName) fs::create_hard_link(original, v.box / "t/second.exe");
      const bool killed = RunUntil(v.bin / "qzcls", {"-e", original.string()}, options, m.reached);
      const std::string now = ReadFile(original);
      bool copyWhole = false;
      for (const auto& f : FilesIn(temp)) copyWhole = copyWhole || ReadFile(f) == cleaned;
      EXPECT_TRUE(now == infected || now == cleaned || copyWhole) << now.size();
      if (secondName) {
        EXPECT_EQ(ReadFile(v.box / "t/second.exe") == now, true);
      }
      if (!killed) {
        EXPECT_EQ(now == cleaned, true);
        EXPECT_TRUE(FilesIn(temp).empty());
        EXPECT_EQ(FilesIn(v.box / "t").size(), secondName ? 2u : 1u);
      }
    }
  }
}

}  // namespace
}  // namespace qz::test
