// What the fuzz targets share: a scratch directory of their own per process
// (several fuzzers run at once), files written there, and a failed promise
// reported as a crash so that libFuzzer keeps the input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "fixtures/scratch_dir.h"

namespace qz::fuzz {

// The directory, made at the first call and removed with everything in it
// when the process ends.
inline const std::filesystem::path& ScratchDir() {
  static const qz::ScratchDir dir;
  return dir.path();
}

inline std::filesystem::path ScratchFile(const std::string& name) { return ScratchDir() / name; }

// Replaces the file's content with `bytes`.
inline void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

// Ends the run as a crash: the code broke a promise its header makes.
[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

inline bool FileExists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

inline std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace qz::fuzz

#define QZ_FUZZ_EXPECT(condition)                     \
  do {                                                \
    if (!(condition)) ::qz::fuzz::Broken(#condition); \
  } while (0)
