#include "driver/text_lines.h"

#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"

namespace qz {

std::vector<std::wstring> SplitTextReads(std::string_view bytes, size_t maxChars) {
  const std::wstring text = platform::DecodeLatin1(bytes);
  // Text-mode reading turns CR LF into one LF before anything is counted.
  std::wstring folded;
  folded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
    folded.push_back(text[i]);
  }
  std::vector<std::wstring> reads;
  size_t pos = 0;
  while (pos < folded.size()) {
    size_t take = 0;
    while (pos + take < folded.size() && take < maxChars) {
      if (folded[pos + take++] == L'\n') break;
    }
    reads.push_back(folded.substr(pos, take));
    pos += take;
  }
  return reads;
}

bool ReadTextFile(const std::wstring& name, std::string* bytes) {
  uint32_t attributes = 0;
  platform::EntryKind kind;
  if (platform::GetFileAttributes(name, &attributes, &kind) != 0 || kind != platform::EntryKind::kFile) {
    return false;
  }
  return platform::ReadWholeFile(name, bytes) == 0;
}

}  // namespace qz
