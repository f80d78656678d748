#include "common/temp_name.h"

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/file_system.h"
#include "platform/process.h"

namespace qz {
namespace {

// Workers that walk archives ahead take names too.
std::atomic<uint32_t> g_TempNameSeq = 0;

uint32_t ProcessId() {
  static const uint32_t id = platform::GetProcessId();
  return id;
}

// `value` in lowercase hexadecimal, at least four digits (printf's %04x).
void AppendHex4(uint32_t value, std::wstring* out) {
  wchar_t digits[8];
  int n = 0;
  do {
    digits[n++] = L"0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int pad = n; pad < 4; ++pad) out->push_back(L'0');
  while (n > 0) out->push_back(digits[--n]);
}

}  // namespace

// Every scanned file takes a name, so it is built without formatting: the
// part of the directory after its last '/', "QZ", the process id and the
// sequence number, ".QZ$".
int MakeTempName(const wchar_t* dir, std::wstring* buffer) {
  if (buffer == nullptr) return 1;
  std::wstring fallback;
  std::wstring_view directory;
  if (dir != nullptr) {
    if (*dir == L'\0') return 1;
    directory = dir;
  } else {
    fallback = platform::GetTempDirectory();
    directory = fallback;
  }
  const uint32_t seq = g_TempNameSeq++;
  const size_t slash = directory.find_last_of(L'/');
  if (slash == std::wstring_view::npos) return 1;
  buffer->append(directory.substr(slash + 1));
  buffer->append(L"QZ");
  AppendHex4(ProcessId(), buffer);
  AppendHex4(seq, buffer);
  buffer->append(L".QZ$");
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
