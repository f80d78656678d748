#include "output/display_name.h"

#include "platform/text_encoding.h"

namespace qz {
namespace {

bool IsControl(wchar_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

void AppendHexByte(unsigned value, std::wstring* out) {
  constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  out->append(L"\\x");
  out->push_back(kDigits[(value >> 4) & 0xF]);
  out->push_back(kDigits[value & 0xF]);
}

}  // namespace

std::wstring DisplayName(std::wstring_view name) {
  std::wstring shown;
  shown.reserve(name.size());
  for (const wchar_t c : name) {
    if (IsControl(c)) {
      AppendHexByte(static_cast<unsigned>(c), &shown);
    } else if (const int byte = platform::EscapedByte(c); byte >= 0) {
      AppendHexByte(static_cast<unsigned>(byte), &shown);
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

}  // namespace qz
