#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "unit/scratch_dir.h"

namespace qz::platform {
namespace {

TEST(MakeFullPath, FoldsLexically) {
  struct Case {
    const wchar_t* path;
    const wchar_t* full;
  };
  const Case cases[] = {
      {L"a/b", L"/cwd/x/a/b"},     {L"./a//b/", L"/cwd/x/a/b/"}, {L"../y", L"/cwd/y"},
      {L"/abs/../../z", L"/z"},    {L".", L"/cwd/x"},            {L"/", L"/"},
      {L"//", L"/"},               {L"a/./../b", L"/cwd/x/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeFullPath(c.path, L"/cwd/x"), c.full) << c.path;
}

TEST(SystemErrorText, NamesTheErrorThatHappenedAmongThoseSharingANumber) {
  const ScratchDir dir;
  File file;
  const int isDirectory = CreateOrTruncate(dir.path().wstring(), &file);
  EXPECT_EQ(isDirectory, kErrAccessDenied);
  EXPECT_EQ(SystemErrorText(isDirectory), L"Is a directory");
  const int missing = CreateOrTruncate(dir.File("no/such/file"), &file);
  EXPECT_EQ(missing, kErrFileNotFound);
  EXPECT_EQ(SystemErrorText(missing), L"No such file or directory");
  // A number that did not just happen gets its most common text.
  EXPECT_EQ(SystemErrorText(kErrAccessDenied), L"Permission denied");
}

}  // namespace
}  // namespace qz::platform
