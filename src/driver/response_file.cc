#include "driver/response_file.h"

#include "driver/options.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"

namespace qz {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

std::wstring CleanLine(std::wstring_view read) {
  size_t begin = 0;
  while (begin < read.size() && IsBlank(read[begin])) ++begin;
  size_t end = read.find_first_of(L"#\r\n", begin);
  if (end == std::wstring_view::npos) end = read.size();
  while (end > begin && IsBlank(read[end - 1])) --end;
  return std::wstring(read.substr(begin, end - begin));
}

}  // namespace

std::vector<std::wstring> SplitResponseText(std::string_view bytes) {
  std::wstring text = platform::DecodeLatin1(bytes);
  // Text-mode reading turns CR LF into one LF before anything is counted.
  std::wstring folded;
  folded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
    folded.push_back(text[i]);
  }
  std::vector<std::wstring> lines;
  size_t pos = 0;
  while (pos < folded.size()) {
    // One read: up to and including a line feed, at most 299 characters.
    size_t take = 0;
    while (pos + take < folded.size() && take < kMaxArgumentLength) {
      if (folded[pos + take++] == L'\n') break;
    }
    std::wstring line = CleanLine(std::wstring_view(folded).substr(pos, take));
    if (!line.empty()) lines.push_back(std::move(line));
    pos += take;
  }
  return lines;
}

bool ReadResponseLines(const std::wstring& name, std::vector<std::wstring>* lines) {
  // Only a regular file: a device or a pipe could block or never end.
  uint32_t attributes = 0;
  platform::EntryKind kind;
  if (platform::GetFileAttributes(name, &attributes, &kind) != 0 || kind != platform::EntryKind::kFile) {
    return false;
  }
  std::string content;
  if (platform::ReadWholeFile(name, &content) != 0) return false;
  *lines = SplitResponseText(content);
  return true;
}

}  // namespace qz
