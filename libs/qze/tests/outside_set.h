// The outside set: ../shared/outside/clamav-unit-tests beside the source
// tree, or under QZ_OUTSIDE_DIR when that is set (a work tree kept
// elsewhere). Its tests skip when it is not there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qz::test {

inline std::filesystem::path OutsideDir() {
  const char* dir = std::getenv("QZ_OUTSIDE_DIR");
  return (dir ? std::filesystem::path(dir) : std::filesystem::path(QZ_SOURCE_DIR) / ".." / "shared" / "outside") /
         "clamav-unit-tests";
}
inline const std::filesystem::path kOutside = OutsideDir();

}  // namespace qz::test

#define REQUIRE_OUTSIDE_SET()                                                           \
  if (!std::filesystem::exists(qz::test::kOutside / "pe_allmatch" / "test.exe")) {      \
    GTEST_SKIP() << "the outside databases are not at " << qz::test::kOutside.string(); \
  }
