#include "readers/mail_header_comments.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qzpack {
namespace {

// A header line holds at most 998 characters.
constexpr size_t kMaxLineBytes = 1000;
constexpr size_t kScanBytes = 64 * 1024;
// Each costs a line of memory and a piece of the stream.
constexpr size_t kMaxBlankedHeaders = 4096;

bool IsNameChar(unsigned char c) { return c > ' ' && c < 127 && c != ':' && c != '('; }

bool OpensContentHeader(std::string_view name) {
  auto startsWith = [&](std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return (startsWith("content-") && name.size() > 8) || (startsWith("mime-version") && name.size() == 12);
}

}  // namespace

std::string BlankNameComments(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsNameChar(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 0 || i == line.size() || !OpensContentHeader(line.substr(0, i))) return {};
  std::string out(line.substr(0, i));
  bool comment = false;
  int depth = 0;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (depth == 0) {
      if (c == ':') return comment ? out : std::string();
      if (c != ' ' && c != '\t' && c != '(') return {};
      if (c == '(') {
        comment = true;
        depth = 1;
      }
      out.push_back(c == '\t' ? '\t' : ' ');
      continue;
    }
    if (c == '\r' || c == '\n') return {};
    if (c == '\\' && i + 1 < line.size()) {  // a quoted pair
      out += "  ";
      ++i;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    out.push_back(' ');
  }
  return {};
}

std::vector<BlankedHeader> FindCommentedHeaderNames(qz::platform::RandomAccessFile& file, uint64_t size) {
  std::vector<BlankedHeader> found;
  // Each piece is read with the longest line after it, so that every line
  // that starts inside the piece is seen whole. Only lines with a '(' are
  // looked at, found with memchr: base64 data has none.
  std::unique_ptr<char[]> buffer(new char[kScanBytes + kMaxLineBytes]);
  bool lineStart = true;  // the piece begins a line
  for (uint64_t at = 0; at < size && found.size() < kMaxBlankedHeaders; at += kScanBytes) {
    size_t got = 0;
    if (file.ReadAt(at, buffer.get(), kScanBytes + kMaxLineBytes, &got) != 0) break;
    const char* bytes = buffer.get();
    const size_t own = std::min<size_t>(got, kScanBytes);
    size_t lastLine = SIZE_MAX;  // the start of the line looked at last
    for (size_t from = 0; from < got && found.size() < kMaxBlankedHeaders;) {
      const void* paren = std::memchr(bytes + from, '(', got - from);
      if (paren == nullptr) break;
      const size_t p = static_cast<size_t>(static_cast<const char*>(paren) - bytes);
      from = p + 1;
      // A name's '(' stands within a line's length of its start.
      const size_t window = std::min(p, kMaxLineBytes);
      const void* newline = window > 0 ? memrchr(bytes + p - window, '\n', window) : nullptr;
      if (newline == nullptr && !(lineStart && p == window)) continue;
      const size_t start =
          newline == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(newline) - bytes) + 1;
      if (start >= own || start == lastLine) continue;
      lastLine = start;
      std::string_view line(bytes + start, std::min(got - start, kMaxLineBytes));
      line = line.substr(0, line.find('\n'));
      std::string blanked = BlankNameComments(line);
      if (!blanked.empty()) found.push_back({at + start, std::move(blanked)});
    }
    lineStart = own > 0 && bytes[own - 1] == '\n';
  }
  return found;
}

}  // namespace qzpack
