// What the platform layer promises to the actions on scanned files: links
// are resolved only where a path names one on purpose, never followed under
// a name the program writes, and a file that is no longer the one scanned
// is not acted on.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/scratch_dir.h"
#include "platform/errors.h"
#include "platform/file_actions.h"
#include "platform/file_io.h"
#include "platform/file_system.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

class FileActions : public ::testing::Test {
 protected:
  std::wstring Path(const std::string& name) const { return (dir_ / name).wstring(); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  ActionTarget Target(const std::string& name) const {
    FileIdentity scanned;
    EXPECT_EQ(IdentifyPath(Path(name), &scanned), 0);
    ActionTarget target;
    EXPECT_EQ(TargetOfPath(Path(name), scanned, &target), 0);
    return target;
  }

  ScratchDir scratch_;
  const fs::path& dir_ = scratch_.path();
};

TEST_F(FileActions, LinksAreResolvedThroughChainsAndLoopsEnd) {
  Write("file", "x");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("../file", dir_ / "sub/relative");
  fs::create_symlink(dir_ / "sub/relative", dir_ / "absolute");
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  std::wstring resolved;
  ASSERT_EQ(ResolveLinks(Path("absolute"), &resolved), 0);
  EXPECT_TRUE(fs::equivalent(fs::path(resolved), dir_ / "file"));
  EXPECT_EQ(fs::path(resolved).filename(), "file");
  ASSERT_EQ(ResolveLinks(Path("file"), &resolved), 0);
  EXPECT_EQ(resolved, Path("file"));
  EXPECT_EQ(ResolveLinks(Path("loop-a"), &resolved), kErrCantResolveFilename);
  // The target of a link is the file the link leads to, named plainly; the
  // link stays.
  const ActionTarget target = Target("absolute");
  EXPECT_EQ(target.name, L"file");
  EXPECT_EQ(target.path, fs::canonical(dir_).wstring() + L"/file");
  ASSERT_EQ(RemoveTarget(target), 0);
  EXPECT_FALSE(fs::exists(dir_ / "file"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "absolute"));
}

TEST_F(FileActions, AFilePutUnderTheNameIsNotTheTarget) {
  Write("scanned", "scanned");
  const ActionTarget target = Target("scanned");
  fs::rename(dir_ / "scanned", dir_ / "kept");
  Write("scanned", "someone else's");
  File file;
  FileIdentity now;
  EXPECT_EQ(OpenTargetForRead(target, &file, &now), kErrFileInvalid);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(RemoveTarget(target), kErrFileInvalid);
  EXPECT_EQ(RenameTarget(target, L"renamed"), kErrFileInvalid);
  std::string text;
  EXPECT_EQ(ReadWholeFile(Path("scanned"), &text), 0);
  EXPECT_EQ(text, "someone else's");
  // A link put under the name is not followed to the scanned file either.
  fs::remove(dir_ / "scanned");
  fs::create_symlink(dir_ / "kept", dir_ / "scanned");
  EXPECT_NE(OpenTargetForRead(target, &file, &now), 0);
  EXPECT_NE(RemoveTarget(target), 0);
  EXPECT_TRUE(fs::exists(dir_ / "kept"));
}

TEST_F(FileActions, NoModeChangeAndNoWriteGoesThroughALinkUnderAName) {
  Write("outside", "outside");
  fs::permissions(dir_ / "outside", fs::perms(0444));
  fs::create_symlink(dir_ / "outside", dir_ / "planted");
  DirectoryPtr directory;
  std::wstring name;
  ASSERT_EQ(OpenParentDirectory(Path("planted"), &directory, &name), 0);
  EXPECT_EQ(MakeWritableIn(*directory, name), kErrCantResolveFilename);
  File file;
  EXPECT_EQ(CreateOrTruncate(Path("planted"), &file), kErrCantResolveFilename);
  EXPECT_EQ(OpenForAppend(Path("planted"), &file), kErrCantResolveFilename);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "outside").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(fs::file_size(dir_ / "outside"), 7u);
  // A regular file gets the owner's write permission.
  Write("plain", "x");
  fs::permissions(dir_ / "plain", fs::perms(0444));
  EXPECT_EQ(MakeWritableIn(*directory, L"plain"), 0);
  ASSERT_EQ(stat((dir_ / "plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(FileActions, AFileBesideAnotherSkipsTakenNames) {
  Write("state.ini.QZ$", "taken");
  fs::create_symlink(dir_ / "nowhere", dir_ / "state.ini.QZ$1");
  File file;
  std::wstring temp;
  ASSERT_EQ(CreateBeside(Path("state.ini"), &file, &temp), 0);
  EXPECT_EQ(temp, Path("state.ini.QZ$2"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  struct stat st;
  ASSERT_EQ(stat((dir_ / "state.ini.QZ$2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(NameTaken(Path("state.ini.QZ$1")));
  EXPECT_FALSE(NameTaken(Path("state.ini.QZ$3")));
}

}  // namespace
}  // namespace qz::platform
