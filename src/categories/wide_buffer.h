// Bounded copies into the caller's fixed wide-character buffers.
#pragma once

#include <cstddef>
#include <cwchar>
#include <string_view>

namespace qz {

// Copies at most capacity - 1 characters of text and always terminates.
inline void CopyToBuffer(wchar_t* out, size_t capacity, std::wstring_view text) {
  if (capacity == 0) return;
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::wmemcpy(out, text.data(), n);
  out[n] = L'\0';
}

// The zero-terminated text, or empty for null.
inline std::wstring_view ViewOf(const wchar_t* text) {
  return text == nullptr ? std::wstring_view() : std::wstring_view(text);
}

}  // namespace qz
