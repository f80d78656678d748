// Quarantine files: the header reader, the stored path, and the restore. The
// restore writes wherever the file's stored path says, so the platform's
// file operations send every path but the quarantine file's own to a file
// of the scratch directory (one per path, so that a temporary name and the
// name it is renamed to stay apart); all else runs as the program runs it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/file_ops.h"
#include "quarantine/quarantine_format.h"
#include "quarantine/quarantine_ops.h"

namespace {

namespace platform = qz::platform;

constexpr char kRedirectedPrefix[] = "out-";
std::wstring g_qua_path;

std::wstring Redirected(const std::wstring& path) {
  if (path == g_qua_path) return path;
  return qz::fuzz::ScratchFile(kRedirectedPrefix + std::to_string(std::hash<std::wstring>{}(path))).wstring();
}

int Open(platform::File* file, const std::wstring& path, int mode, unsigned permissions) {
  return platform::kSystemFileOps.open(file, Redirected(path), mode, permissions);
}
int Remove(const std::wstring& path) { return platform::kSystemFileOps.remove(Redirected(path)); }
int Rename(const std::wstring& from, const std::wstring& to) {
  return platform::kSystemFileOps.rename(Redirected(from), Redirected(to));
}
int Replace(const std::wstring& from, const std::wstring& to) {
  return platform::kSystemFileOps.replace(Redirected(from), Redirected(to));
}
int SyncDirectory(const std::wstring& path) { return platform::kSystemFileOps.sync_directory(Redirected(path)); }
int Access(const std::wstring& path, int mode) { return platform::kSystemFileOps.access(Redirected(path), mode); }

// Removes the files the restore wrote; how many there were.
int RemoveRedirected() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(qz::fuzz::ScratchDir())) {
    if (entry.path().filename().string().starts_with(kRedirectedPrefix)) {
      std::filesystem::remove(entry.path());
      ++count;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_qua_path = qz::fuzz::ScratchFile("input.qua").wstring();
  platform::g_FileOps.open = Open;
  platform::g_FileOps.remove = Remove;
  platform::g_FileOps.rename = Rename;
  platform::g_FileOps.replace = Replace;
  platform::g_FileOps.sync_directory = SyncDirectory;
  platform::g_FileOps.access = Access;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::fuzz::WriteFile(g_qua_path, {data, size});
  qz::QuarantineHeader header;
  qz::QuaBlock variable;
  if (qz::ReadQuarantineHeader(g_qua_path, &header, &variable) == 0)
    qz::StoredQuarantinePath(header, variable.get());
  const int result = qz::RestoreFromQuarantine(g_qua_path);
  // The restored file alone, or no part of a failed restore.
  QZ_FUZZ_EXPECT(RemoveRedirected() == (result == qz::kQuaOk ? 1 : 0));
  return 0;
}
