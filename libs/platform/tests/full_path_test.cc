#include <gtest/gtest.h>

#include "platform/file_system.h"

namespace qz::platform {
namespace {

TEST(MakeFullPath, FoldsLexically) {
  struct Case {
    const wchar_t* path;
    const wchar_t* full;
  };
  const Case cases[] = {
      {L"a/b", L"/cwd/x/a/b"}, {L"./a//b/", L"/cwd/x/a/b/"},
      {L"../y", L"/cwd/y"},    {L"/abs/../../z", L"/z"},
      {L".", L"/cwd/x"},       {L"/", L"/"},
      {L"//", L"/"},           {L"a/./../b", L"/cwd/x/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeFullPath(c.path, L"/cwd/x"), c.full) << c.path;
}

}  // namespace
}  // namespace qz::platform
