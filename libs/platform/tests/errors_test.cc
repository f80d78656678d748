#include "platform/errors.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_io.h"

namespace qz::platform {
namespace {

TEST(SystemErrorText, NamesTheErrorThatHappenedAmongThoseSharingANumber) {
  File file;
  const int isDirectory = CreateOrTruncate(std::filesystem::temp_directory_path().wstring(), &file);
  EXPECT_EQ(isDirectory, kErrAccessDenied);
  EXPECT_EQ(SystemErrorText(isDirectory), L"Is a directory");
  const int missing = CreateOrTruncate(L"/nonexistent-directory-of-qz-tests/file", &file);
  EXPECT_EQ(missing, kErrFileNotFound);
  EXPECT_EQ(SystemErrorText(missing), L"No such file or directory");
  // A number that did not just happen gets its most common text.
  EXPECT_EQ(SystemErrorText(kErrAccessDenied), L"Permission denied");
}

}  // namespace
}  // namespace qz::platform
