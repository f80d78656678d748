#include "driver/response_file.h"

#include "driver/text_lines.h"

namespace qz {
namespace {

std::wstring CleanLine(std::wstring_view read) {
  size_t begin = 0;
  while (begin < read.size() && IsTextBlank(read[begin])) ++begin;
  size_t end = read.find_first_of(L"#\r\n", begin);
  if (end == std::wstring_view::npos) end = read.size();
  while (end > begin && IsTextBlank(read[end - 1])) --end;
  return std::wstring(read.substr(begin, end - begin));
}

}  // namespace

std::vector<std::wstring> SplitResponseText(std::string_view bytes) {
  std::vector<std::wstring> lines;
  for (const std::wstring& read : SplitTextReads(bytes, kMaxArgumentLength)) {
    std::wstring line = CleanLine(read);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

bool ReadResponseLines(const std::wstring& name, std::vector<std::wstring>* lines) {
  std::string content;
  if (!ReadTextFile(name, &content)) return false;
  *lines = SplitResponseText(content);
  return true;
}

}  // namespace qz
