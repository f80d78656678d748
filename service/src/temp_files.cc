/*
 * Creates temporary files under names kept distinct between threads by an atomic sequence number.
 */
#include "temp_files.h"

#include <atomic>
#include <cstdint>

#include "platform/errors.h"
#include "platform/process.h"

namespace qz::service {
namespace {

std::wstring g_TempDirectory = L"/tmp/";
std::atomic<uint64_t> g_TempSequence{0};

}  // namespace

void SetTempDirectory(const std::wstring& directory) { g_TempDirectory = directory; }

const std::wstring& TempDirectory() { return g_TempDirectory; }

std::wstring NewTempName() {
  return L"qzscand-" + std::to_wstring(platform::GetProcessId()) + L"-" + std::to_wstring(++g_TempSequence) +
         L".tmp";
}

int CreateTempFile(platform::File* file, std::wstring* path) {
  constexpr int kTries = 100;
  int err = 0;
  // If qzscand-812-5.tmp exists, the next sequence number is tried. Success or any other error
  // returns at once; after 100 taken names the last error is returned.
  for (int i = 0; i < kTries; ++i) {
    *path = g_TempDirectory + NewTempName();
    err = platform::CreateExclusive(*path, 0600, file);
    if (err != platform::kErrFileExists && err != platform::kErrAlreadyExists) return err;
  }
  return err;
}

}  // namespace qz::service
