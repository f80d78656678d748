// What the platform layer promises about files, tested on the real file
// system: renames never replace, replacing keeps the permission bits, paths
// beyond the system's path limit open, and names of any bytes survive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/scratch_dir.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"

namespace qz::platform {
namespace {

class FilePromises : public ::testing::Test {
 protected:
  std::wstring Path(const std::string& name) const { return DecodeName(dir_ + "/" + name); }

  static void Put(const std::wstring& path, const std::string& bytes, unsigned mode = 0600) {
    File file;
    ASSERT_EQ(CreateExclusive(path, mode, &file), 0);
    ASSERT_EQ(file.Write(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(file.Close(), 0);
  }
  static std::string Get(const std::wstring& path) {
    std::string bytes;
    EXPECT_EQ(ReadWholeFile(path, &bytes), 0);
    return bytes;
  }
  static unsigned ModeOf(const std::wstring& path) {
    struct stat st {};
    EXPECT_EQ(stat(EncodeName(path).c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  ScratchDir scratch_;
  const std::string dir_ = scratch_.path().string();
};

TEST_F(FilePromises, RenameNeverReplacesAnExistingTarget) {
  Put(Path("from"), "new");
  Put(Path("to"), "old");
  EXPECT_EQ(RenameNoReplace(Path("from"), Path("to")), kErrFileExists);
  EXPECT_EQ(Get(Path("from")), "new");
  EXPECT_EQ(Get(Path("to")), "old");

  EXPECT_EQ(RenameNoReplace(Path("from"), Path("free")), 0);
  EXPECT_FALSE(PathExists(Path("from")));
  EXPECT_EQ(Get(Path("free")), "new");
}

TEST_F(FilePromises, ReplaceTakesThePermissionBitsOfTheReplacedFile) {
  Put(Path("cleaned"), "clean", 0600);
  Put(Path("original"), "infected", 0600);
  ASSERT_EQ(chmod(EncodeName(Path("original")).c_str(), 0754), 0);

  ASSERT_EQ(ReplaceFile(Path("cleaned"), Path("original")), 0);
  EXPECT_FALSE(PathExists(Path("cleaned")));
  EXPECT_EQ(Get(Path("original")), "clean");
  EXPECT_EQ(ModeOf(Path("original")), 0754u);
}

TEST_F(FilePromises, CreateExclusiveRefusesATakenNameAndALink) {
  Put(Path("taken"), "first");
  File file;
  EXPECT_EQ(CreateExclusive(Path("taken"), 0600, &file), kErrFileExists);
  EXPECT_EQ(Get(Path("taken")), "first");

  ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), (dir_ + "/planted").c_str()), 0);
  EXPECT_NE(CreateExclusive(Path("planted"), 0600, &file), 0);
  EXPECT_FALSE(PathExists(Path("elsewhere")));
}

// A chain of directories whose full path is longer than PATH_MAX, built
// one level at a time as the system cannot take the whole path.
TEST_F(FilePromises, PathsBeyondTheSystemLimitOpenReadRenameAndGo) {
  const std::string level(200, 'd');
  std::string deep = dir_;
  std::vector<int> fds = {open(dir_.c_str(), O_DIRECTORY | O_RDONLY)};
  ASSERT_GE(fds.back(), 0);
  while (deep.size() <= PATH_MAX + 200) {
    ASSERT_EQ(mkdirat(fds.back(), level.c_str(), 0700), 0);
    fds.push_back(openat(fds.back(), level.c_str(), O_DIRECTORY | O_RDONLY));
    ASSERT_GE(fds.back(), 0);
    deep += "/" + level;
  }
  const std::wstring file = DecodeName(deep + "/file");
  const std::wstring moved = DecodeName(deep + "/moved");

  Put(file, "deep content");
  EXPECT_EQ(Get(file), "deep content");
  uint32_t attributes = 0;
  EntryKind kind = EntryKind::kOther;
  EXPECT_EQ(GetFileAttributes(file, &attributes, &kind), 0);
  EXPECT_EQ(kind, EntryKind::kFile);
  EXPECT_EQ(RenameNoReplace(file, moved), 0);
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ(Get(moved), "deep content");
  EXPECT_EQ(RemoveFile(moved), 0);
  EXPECT_FALSE(PathExists(moved));

  // The scratch directory cannot be removed by its full paths either.
  for (size_t i = fds.size() - 1; i > 0; --i) {
    close(fds[i]);
    EXPECT_EQ(unlinkat(fds[i - 1], level.c_str(), AT_REMOVEDIR), 0);
  }
  close(fds[0]);
}

TEST_F(FilePromises, NamesOfAnyBytesAreListedAndOpenedByTheirWideName) {
  const std::string names[] = {"bad\xFF\xFE.txt", "cut\xE2\x82", "gr\xC3\xBC\xC3\x9F"};
  for (const auto& name : names) {
    const int fd = open((dir_ + "/" + name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, name.data(), name.size()), static_cast<ssize_t>(name.size()));
    close(fd);
  }

  std::vector<std::wstring> listed;
  FindPtr handle;
  FindData data;
  for (int err = FindFirst(Path("*"), &handle, &data); err == 0; err = FindNext(handle.get(), &data)) {
    if (data.name != L"." && data.name != L"..") listed.push_back(data.name);
  }
  ASSERT_EQ(listed.size(), std::size(names));
  for (const auto& name : names) {
    const std::wstring wide = DecodeName(name);
    EXPECT_NE(std::find(listed.begin(), listed.end(), wide), listed.end()) << name;
    EXPECT_EQ(Get(Path(name)), name);
  }
}

}  // namespace
}  // namespace qz::platform
