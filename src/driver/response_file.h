// Response files: one argument per line, read as 8-bit text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The longest option argument and response-file read.
constexpr size_t kMaxArgumentLength = 299;

// Splits 8-bit text into response-file arguments: CR LF counts as one line
// end, one read takes at most 299 characters (the rest of a longer line is a
// line of its own), leading blanks are skipped, '#' or CR ends the line,
// trailing blanks go, empty results are dropped.
std::vector<std::wstring> SplitResponseText(std::string_view bytes);

// Reads a response file into its arguments; false when it cannot be opened
// or read (a directory cannot be read either).
bool ReadResponseLines(const std::wstring& name, std::vector<std::wstring>* lines);

}  // namespace qz
