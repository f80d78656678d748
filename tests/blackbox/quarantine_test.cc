// Restoring and deleting a quarantine file after the scan, as a user runs it.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// A quarantine file laid out field by field: the 220-byte header, the
// original path in UTF-16LE, the computer name, the data combined with the
// scramble byte 0xA5.
std::string QuarantineImage(const std::string& originalPath, const std::string& data) {
  std::string path16;
  for (char c : originalPath) path16 += {c, '\0'};
  path16.append(2, '\0');
  const std::string extra("pc\0", 3);
  std::string header(220, '\0');
  header.replace(0, 12, std::string("Norquel Qua\0", 12));
  auto put = [&header](size_t offset, size_t value) {
    for (int i = 0; i < 4; ++i) header[offset + i] = static_cast<char>(value >> (8 * i));
  };
  put(16, 220 + path16.size() + extra.size());
  put(20, path16.size());
  put(24, extra.size());
  put(28, 1);
  put(52, 1);
  header.replace(156, 7, "W32/Foo");
  std::string body = data;
  for (char& c : body) c = static_cast<char>(c ^ 0xA5);
  return header + path16 + extra + body;
}

// The text of a report file that holds only ASCII characters.
std::string ReportText(const std::string& utf16) {
  std::string text;
  for (size_t i = 2; i + 1 < utf16.size(); i += 2) text += utf16[i];
  return text;
}

TEST(Quarantine, RestoreAndDeleteAfterTheScan) {
  Sandbox box;
  const fs::path empty = box.MakeDir("empty");
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const std::string original = (box / "restored.bin").string();
  const std::string qua = box.Write("q/0065002e.qua", QuarantineImage(original, data)).string();
  box.Write("q/not-quarantine.qua", "just text");
  box.MakeDir("q/dir.qua");

  struct Step {
    const char* option;
    std::string path;
    const char* message;
  };
  const Step steps[] = {
      {"-qua-restore", qua, "File has been restored from quarantine."},
      {"-qua-restore", qua, "File is already present."},
      {"-qua-restore", (box / "q/not-quarantine.qua").string(), "Wrong quarantine format."},
      {"-qua-delete", qua, "File has been deleted from quarantine."},
      {"-qua-delete", (box / "q/dir.qua").string(), "Unknown."},  // cannot be removed
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.option) + " " + step.path);
    const RunResult r = RunQzcls({step.option, step.path, "-rfrep.log", empty.string()}, {});
    EXPECT_EQ(r.exitCode, 0);
    // After the walk, before the summary.
    EXPECT_EQ(MaskScanTime(AfterStartup(r.out)),
              "checking drive/path (list): " + empty.string() + "\n" + step.message + "\n" + CleanSummary(1, 0));
    EXPECT_NE(ReportText(box.Read("rep.log")).find(std::string("\r\n") + step.message + "\r\n"), std::string::npos);
    if (step.path == qua && std::string(step.option) == "-qua-restore") {
      EXPECT_EQ(box.Read("restored.bin"), data);
      EXPECT_EQ(box.Read("q/0065002e.qua")[28], 0x11);  // wide path, restored
    }
  }
  EXPECT_FALSE(fs::exists(qua));
  EXPECT_EQ(box.Read("restored.bin"), data);
}

// The program stores only absolute paths without "." or "..": a quarantine
// file with any other path is crafted, and restores nowhere.
TEST(Quarantine, ACraftedStoredPathIsRefused) {
  Sandbox box;
  const fs::path empty = box.MakeDir("empty");
  box.MakeDir("inside");
  const std::string paths[] = {
      "escaped.txt",
      "inside/../escaped.txt",
      (box / "inside/../escaped.txt").string(),
      (box / "inside/./escaped.txt").string(),
      (box / "inside/..").string(),
  };
  for (const std::string& stored : paths) {
    SCOPED_TRACE(stored);
    const std::string qua = box.Write("q/crafted.qua", QuarantineImage(stored, "payload")).string();
    const RunResult r = RunQzcls({"-qua-restore", qua, empty.string()}, {});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("\nWrong quarantine format.\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(box / "escaped.txt"));
    EXPECT_FALSE(fs::exists(box / "inside/escaped.txt"));
    EXPECT_EQ(box.Read("q/crafted.qua"), QuarantineImage(stored, "payload"));
  }
}

TEST(Quarantine, DeleteOfAFileInAReadOnlyDirectoryReportsUnknown) {
  if (geteuid() == 0) GTEST_SKIP() << "root removes files from read-only directories";
  Sandbox box;
  const std::string qua = box.Write("ro/f.qua", "x").string();
  fs::permissions(box / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const RunResult r = RunQzcls({"-qua-delete", qua, box.MakeDir("empty").string()}, {});
  EXPECT_NE(r.out.find("\nUnknown.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(qua));
}

}  // namespace
}  // namespace qz::test
