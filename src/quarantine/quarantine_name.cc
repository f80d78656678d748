#include "quarantine/quarantine_name.h"

#include <cwchar>

#include "platform/file_ops.h"

namespace qz {
namespace {

// Mixed into the number when a name is taken. 0 makes the step a plain
// increment, which visits every number before it repeats one; other values
// can cycle early (with 1 every even number maps to itself).
constexpr uint32_t kTakenNameMix = 0;

std::wstring FormatName(uint32_t number) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%08x%4ls", number, L".qua");
  return text;
}

}  // namespace

uint32_t QuarantineNameNumber(std::wstring_view source) {
  const size_t length = source.size();
  if (length <= 5) return 0;
  const size_t separator = source.find_last_of(L"\\/");
  const size_t start = separator == std::wstring_view::npos ? 0 : separator + 1;
  // The characters after the file name's first, or near the end for short names.
  const size_t s = (length - start < 5) ? length - 5 : start;
  const auto low = static_cast<uint32_t>(source[s + 1]) & 0xFFFF;
  const auto high = static_cast<uint32_t>(source[s + 2]) & 0xFFFF;
  return low | (high << 16);
}

int MakeQuarantineName(std::wstring* path, std::wstring* name, std::wstring_view source) {
  uint32_t number = QuarantineNameNumber(source);
  return MakeQuarantineNameFrom(path, name, &number);
}

int MakeQuarantineNameFrom(std::wstring* path, std::wstring* name, uint32_t* number) {
  const size_t directory_length = path->size();
  for (;;) {
    *name = FormatName(*number);
    path->resize(directory_length);
    *path += *name;
    if (platform::g_FileOps.access(*path, 0) != 0) break;
    *number = NextQuarantineNameNumber(*number);
  }
  return 0;
}

uint32_t NextQuarantineNameNumber(uint32_t number) { return (number + 1) ^ kTakenNameMix; }

}  // namespace qz
