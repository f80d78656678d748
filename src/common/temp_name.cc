#include "common/temp_name.h"

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <cstdint>

#include "platform/file_system.h"
#include "platform/process.h"

namespace qz {
namespace {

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
    if (*dir == L'\0') return 1;
    directory = dir;
  } else {
    directory = platform::GetTempDirectory();
  }
  const std::wstring full = fmt::sprintf(L"%sQZ%04x%04x%s", directory, g_ProcessId, g_TempNameSeq, L".QZ$");
  ++g_TempNameSeq;
  const size_t slash = full.find_last_of(L'/');
  if (slash == std::wstring::npos) return 1;
  buffer->append(std::wstring_view(full).substr(slash + 1));
  return 0;
}

int MakeFreeTempName(const std::wstring& dir, std::wstring* name) {
  // Past this many taken names the next one is used whatever it is: the
  // exclusive create then refuses it.
  constexpr int kTakenNamesPassedOver = 1000;
  for (int tries = 0;; ++tries) {
    name->clear();
    if (MakeTempName(dir.c_str(), name) != 0) return 1;
    if (tries == kTakenNamesPassedOver || !platform::NameTaken(dir + *name)) return 0;
  }
}

}  // namespace qz
