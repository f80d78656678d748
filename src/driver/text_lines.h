// Reading small 8-bit text files the way a text-mode line reader does:
// response files and the run-once state file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline bool IsTextBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// The reads of a line reader over 8-bit text: CR LF counts as one line feed,
// each read runs up to and including a line feed and takes at most
// `maxChars` characters (the rest of a longer line is the next read). The
// reads keep their line feeds; each byte becomes the character of its value.
std::vector<std::wstring> SplitTextReads(std::string_view bytes, size_t maxChars);

// Reads a regular file whole; false when it cannot be opened or read, or is
// no regular file (a device or a pipe could block or never end).
bool ReadTextFile(const std::wstring& name, std::string* bytes);

}  // namespace qz
