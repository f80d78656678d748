#include "driver/response_file.h"

#include "driver/text_lines.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"

namespace qz {
namespace {

// A character takes at most four bytes, and a sequence cut by the end of a
// piece at most three: a line without end is cut into reads only while this
// many characters stay behind.
constexpr size_t kUndecodedTail = 3;
constexpr size_t kReadChunk = 64 * 1024;

std::wstring CleanLine(std::wstring_view read) {
  read = read.substr(0, read.find(L'\0'));
  size_t begin = 0;
  while (begin < read.size() && IsTextBlank(read[begin])) ++begin;
  size_t end = read.find_first_of(L"#\r\n", begin);
  if (end == std::wstring_view::npos) end = read.size();
  while (end > begin && IsTextBlank(read[end - 1])) --end;
  return std::wstring(read.substr(begin, end - begin));
}

// Hands the reads of `text` (at most 299 characters each) to the sink.
void EmitReads(std::wstring_view text, const ResponseLineSink& sink) {
  for (size_t pos = 0; pos < text.size(); pos += kMaxArgumentLength) {
    const std::wstring line = CleanLine(text.substr(pos, kMaxArgumentLength));
    if (!line.empty()) sink(line);
  }
}

}  // namespace

void ResponseLineSplitter::Feed(std::string_view bytes, const ResponseLineSink& sink) {
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    pending_.append(bytes.substr(0, lf));
    if (lf == std::string_view::npos) {
      TakeLongLine(sink);
      return;
    }
    // CR LF is one line end, also when the two arrive in different pieces.
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    EmitReads(platform::DecodeName(pending_), sink);
    pending_.clear();
    bytes.remove_prefix(lf + 1);
  }
}

void ResponseLineSplitter::Finish(const ResponseLineSink& sink) {
  EmitReads(platform::DecodeName(pending_), sink);
  pending_.clear();
}

void ResponseLineSplitter::TakeLongLine(const ResponseLineSink& sink) {
  if (pending_.size() < 4 * (kMaxArgumentLength + kUndecodedTail)) return;
  const std::wstring text = platform::DecodeName(pending_);
  if (text.size() < kMaxArgumentLength + kUndecodedTail) return;
  const size_t whole = (text.size() - kUndecodedTail) / kMaxArgumentLength * kMaxArgumentLength;
  const std::wstring_view view(text);
  EmitReads(view.substr(0, whole), sink);
  // Decoding and encoding give back the same bytes, character by character.
  pending_ = platform::EncodeName(view.substr(whole));
}

std::vector<std::wstring> SplitResponseText(std::string_view bytes) {
  std::vector<std::wstring> lines;
  const ResponseLineSink sink = [&lines](const std::wstring& line) { lines.push_back(line); };
  ResponseLineSplitter splitter;
  splitter.Feed(bytes, sink);
  splitter.Finish(sink);
  return lines;
}

bool ForEachResponseLine(const std::wstring& name, const ResponseLineSink& sink) {
  uint32_t attributes = 0;
  platform::EntryKind kind;
  if (platform::GetFileAttributes(name, &attributes, &kind) != 0 || kind != platform::EntryKind::kFile) {
    return false;
  }
  platform::File file;
  if (platform::OpenForRead(name, &file) != 0) return false;
  ResponseLineSplitter splitter;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    size_t got = 0;
    if (file.Read(chunk.data(), chunk.size(), &got) != 0) return false;
    if (got == 0) break;
    splitter.Feed(std::string_view(chunk.data(), got), sink);
  }
  splitter.Finish(sink);
  return true;
}

}  // namespace qz
