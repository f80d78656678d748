#include "common/temp_name.h"

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <cstdint>
#include <cwchar>

#include "platform/process.h"

namespace qz {
namespace {

constexpr size_t kMaxDirLength = 298;
constexpr size_t kMaxBufferLength = 299;

uint32_t g_TempNameSeq = 0;
uint32_t g_ProcessId = 0;
bool g_HaveProcessId = false;

}  // namespace

int MakeTempName(const wchar_t* dir, std::wstring* buffer) {
  if (buffer == nullptr) return 1;
  if (!g_HaveProcessId) {
    g_ProcessId = platform::GetProcessId();
    g_HaveProcessId = true;
  }
  std::wstring directory;
  if (dir != nullptr) {
    const size_t length = std::wcslen(dir);
    if (length < 1 || length > kMaxDirLength) return 1;
    directory = dir;
  } else {
    directory = platform::GetTempDirectory();
  }
  const std::wstring full = fmt::sprintf(L"%sQZ%04x%04x%s", directory, g_ProcessId, g_TempNameSeq, L".QZ$");
  ++g_TempNameSeq;
  const size_t slash = full.find_last_of(L'/');
  if (slash == std::wstring::npos) return 1;
  const std::wstring_view name = std::wstring_view(full).substr(slash + 1);
  if (name.size() + buffer->size() > kMaxBufferLength) return 1;
  buffer->append(name);
  return 0;
}

}  // namespace qz
