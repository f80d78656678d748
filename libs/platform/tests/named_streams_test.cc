// Stream paths "FILE:NAME" through the platform layer's file operations, on
// the extended attributes of a scratch directory (skipped where its file
// system keeps no user attributes).
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/scratch_dir.h"
#include "platform/backup_reader.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/random_access_file.h"

namespace qz {
namespace {

constexpr char kEvil[] = "user.DosStream.evil:$DATA";

class StreamPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = (dir_.path() / "host.txt").string();
    platform::File f;
    ASSERT_EQ(platform::CreateExclusive(dir_.File("host.txt"), 0600, &f), 0);
    ASSERT_EQ(f.Write("host", 4), 0);
    f.Close();
    if (setxattr(file_.c_str(), kEvil, "stream bytes", 12, 0) != 0) GTEST_SKIP() << "no user attributes here";
  }
  std::wstring Stream(const std::string& name) { return dir_.File("host.txt:" + name); }
  std::string Value(const char* attribute) {
    char buffer[70000];
    const ssize_t n = getxattr(file_.c_str(), attribute, buffer, sizeof buffer);
    return n < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(n));
  }

  ScratchDir dir_;
  std::string file_;
};

TEST_F(StreamPaths, ReadLikeFiles) {
  EXPECT_TRUE(platform::PathExists(Stream("evil")));
  EXPECT_FALSE(platform::PathExists(Stream("other")));
  uint32_t attributes = 0;
  platform::EntryKind kind = platform::EntryKind::kOther;
  EXPECT_EQ(platform::GetFileAttributes(Stream("evil"), &attributes, &kind), 0);
  EXPECT_EQ(kind, platform::EntryKind::kFile);
  std::string content;
  EXPECT_EQ(platform::ReadWholeFile(Stream("evil"), &content), 0);
  EXPECT_EQ(content, "stream bytes");
  platform::RandomAccessFile random;
  ASSERT_EQ(random.Open(Stream("evil")), 0);
  char part[5] = {};
  size_t got = 0;
  EXPECT_EQ(random.ReadAt(7, part, 5, &got), 0);
  EXPECT_EQ(std::string(part, got), "bytes");
  EXPECT_EQ(platform::ReadWholeFile(Stream("other"), &content), platform::kErrFileNotFound);
}

TEST_F(StreamPaths, CreateWriteRemoveAndNoRename) {
  platform::File f;
  EXPECT_EQ(platform::CreateExclusive(Stream("evil"), 0600, &f), platform::kErrFileExists);
  ASSERT_EQ(platform::CreateExclusive(Stream("new"), 0600, &f), 0);
  EXPECT_EQ(Value("user.DosStream.new:$DATA"), "");  // made at once, so no one else takes the name
  ASSERT_EQ(f.Write("fresh", 5), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(Value("user.DosStream.new:$DATA"), "fresh");
  EXPECT_EQ(platform::RenameNoReplace(Stream("new"), dir_.File("elsewhere")), platform::kErrInvalidParameter);
  // Another stream of the same file is a name it can take, never an existing one.
  EXPECT_EQ(platform::RenameNoReplace(Stream("new"), Stream("evil")), platform::kErrFileExists);
  EXPECT_EQ(platform::RenameNoReplace(Stream("new"), Stream("renamed")), 0);
  EXPECT_EQ(Value("user.DosStream.renamed:$DATA"), "fresh");
  EXPECT_EQ(platform::RenameNoReplace(Stream("renamed"), Stream("new")), 0);
  // Never made through a symbolic link (the name is then an ordinary new
  // file); read through one.
  std::filesystem::create_symlink(file_, dir_.path() / "link");
  EXPECT_EQ(platform::CreateExclusive(dir_.File("link:made"), 0600, &f), 0);
  f.Close();
  EXPECT_EQ(Value("user.DosStream.made:$DATA"), "<none>");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "link:made"));
  std::string content;
  EXPECT_EQ(platform::ReadWholeFile(dir_.File("link:evil"), &content), 0);
  EXPECT_EQ(content, "stream bytes");
  EXPECT_EQ(platform::RemoveFile(Stream("new")), 0);
  EXPECT_EQ(Value("user.DosStream.new:$DATA"), "<none>");
  EXPECT_EQ(ReadBytes(dir_.File("host.txt")), "host");
  // More than an attribute holds fails when the content is put back.
  ASSERT_EQ(platform::OpenForUpdate(Stream("evil"), &f), 0);
  const std::string big(70000, 'x');
  ASSERT_EQ(f.Write(big.data(), big.size()), 0);
  EXPECT_NE(f.Close(), 0);
  EXPECT_EQ(Value(kEvil), "stream bytes");
}

TEST_F(StreamPaths, AFileOfTheNameWinsAndTheBackupReaderListsUserAttributesOnly) {
  ASSERT_EQ(setxattr(file_.c_str(), "user.plain", "p", 1, 0), 0);
  platform::BackupReaderPtr reader;
  ASSERT_EQ(platform::OpenBackupReader(dir_.File("host.txt"), &reader), 0);
  std::string all;
  char buffer[7];  // small reads across record boundaries
  for (size_t got = 1; got > 0;) {
    ASSERT_EQ(platform::BackupRead(reader.get(), buffer, sizeof buffer, &got), 0);
    all.append(buffer, got);
  }
  auto record = [](const std::string& name, const std::string& data) {
    std::string r = {4,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     static_cast<char>(data.size()),
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     static_cast<char>(2 * name.size()),
                     0,
                     0,
                     0};
    for (char c : name) r += {c, '\0'};
    return r + data;
  };
  const std::string evil = record(":evil:$DATA", "stream bytes"), plain = record(":plain:$DATA", "p");
  EXPECT_TRUE(all == evil + plain || all == plain + evil) << all.size();
  // A real file under the stream's name is what the path opens.
  FILE* real = std::fopen((file_ + ":evil").c_str(), "w");
  std::fputs("real file", real);
  std::fclose(real);
  std::string content;
  EXPECT_EQ(platform::ReadWholeFile(Stream("evil"), &content), 0);
  EXPECT_EQ(content, "real file");
}

// A stream whose name holds '/' is listed with it escaped, and its path so
// written opens it.
TEST_F(StreamPaths, NamesWithASlashAreListedEscapedAndOpen) {
  ASSERT_EQ(removexattr(file_.c_str(), kEvil), 0);
  ASSERT_EQ(setxattr(file_.c_str(), "user.DosStream.a/b%c:$DATA", "s", 1, 0), 0);
  platform::BackupReaderPtr reader;
  ASSERT_EQ(platform::OpenBackupReader(dir_.File("host.txt"), &reader), 0);
  std::string all(4096, '\0');
  size_t got = 0;
  ASSERT_EQ(platform::BackupRead(reader.get(), all.data(), all.size(), &got), 0);
  all.resize(got);
  std::string wide;
  for (char c : std::string(":a%2Fb%25c:$DATA")) wide += {c, '\0'};
  EXPECT_NE(all.find(wide), std::string::npos);
  std::string content;
  EXPECT_EQ(platform::ReadWholeFile(Stream("a%2Fb%25c"), &content), 0);
  EXPECT_EQ(content, "s");
}

}  // namespace
}  // namespace qz
