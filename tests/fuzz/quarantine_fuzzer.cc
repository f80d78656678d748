// Quarantine files: the header reader, the stored path, and the restore. The
// restore writes wherever the file's stored path says, so the file
// operations send every path but the quarantine file's own to one file in
// the scratch directory; all else runs as the program runs it.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "quarantine/qua_file_ops.h"
#include "quarantine/quarantine_format.h"
#include "quarantine/quarantine_ops.h"

namespace {

std::wstring g_qua_path;
std::wstring g_restored_path;

const std::wstring& Redirected(const std::wstring& path) { return path == g_qua_path ? path : g_restored_path; }

int Open(qz::QuaFile** file, const std::wstring& path, int mode) {
  return qz::kDefaultQuaFileOps.open(file, Redirected(path), mode);
}
int Remove(const std::wstring& path) { return qz::kDefaultQuaFileOps.remove(Redirected(path)); }
int Access(const std::wstring& path, int mode) { return qz::kDefaultQuaFileOps.access(Redirected(path), mode); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_qua_path = qz::fuzz::ScratchFile("input.qua").wstring();
  g_restored_path = qz::fuzz::ScratchFile("restored").wstring();
  qz::g_QuaFileOps.open = Open;
  qz::g_QuaFileOps.remove = Remove;
  qz::g_QuaFileOps.access = Access;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::fuzz::WriteFile(g_qua_path, {data, size});
  qz::QuarantineHeader header;
  qz::QuaBlock variable;
  if (qz::ReadQuarantineHeader(g_qua_path, &header, &variable) == 0) qz::StoredQuarantinePath(header, variable.get());
  const int result = qz::RestoreFromQuarantine(g_qua_path);
  // Restored or not, no part of a failed restore stays behind.
  QZ_FUZZ_EXPECT(result == qz::kQuaOk || !qz::fuzz::FileExists(g_restored_path));
  qz::kDefaultQuaFileOps.remove(g_restored_path);
  return 0;
}
