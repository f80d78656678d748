/*
 * Works on strings alone and keeps no state, so the two public functions can be called in any
 * order. An empty string stands for "no stored name": what GzipStoredName returns on failure is
 * what makes CompressedMemberName fall through to cutting at the last dot.
 */
#include "readers/compressed_name.h"

#include <cctype>

namespace qzpack {
namespace {

// Equal lengths count as no match, so cutting the suffix never leaves an empty name: ".gz" alone
// stays whole.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() <= suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != std::tolower(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

// Counts the terminating zero, so the longest name accepted is 1023 bytes.
constexpr size_t kMaxStoredName = 1024;

}  // namespace

std::string CompressedMemberName(std::string_view fileName, FormatId format, std::string_view storedName) {
  if (const FormatRow* row = FindFormat(format)) {
    std::string_view extensions = row->extensions;
    while (!extensions.empty()) {
      const size_t cut = extensions.find(';');
      const std::string_view extension = extensions.substr(0, cut);
      if (!extension.empty() && extension.find('?') == std::string_view::npos &&
          EndsWithNoCase(fileName, extension)) {
        return std::string(fileName.substr(0, fileName.size() - extension.size()));
      }
      // Without this break, npos + 1 wraps to 0, nothing is removed and the loop never ends.
      if (cut == std::string_view::npos) break;
      extensions.remove_prefix(cut + 1);
    }
  }
  if (!storedName.empty()) return std::string(storedName);
  const size_t dot = fileName.find_last_of('.');
  // A leading dot is no extension: ".data" is kept.
  if (dot == std::string_view::npos || dot == 0) return std::string(fileName);
  return std::string(fileName.substr(0, dot));
}

std::string GzipStoredName(std::string_view header) {
  constexpr unsigned kExtraField = 0x04, kNameField = 0x08;
  if (header.size() < 10 || static_cast<unsigned char>(header[0]) != 0x1F ||
      static_cast<unsigned char>(header[1]) != 0x8B) {
    return "";
  }
  const unsigned flags = static_cast<unsigned char>(header[3]);
  size_t at = 10;
  if (flags & kExtraField) {
    if (header.size() < at + 2) return "";
    // Little-endian length after its own two bytes: 05 00 moves `at` from 10 to 17.
    at += 2 + (static_cast<unsigned char>(header[at]) | static_cast<unsigned char>(header[at + 1]) << 8);
  }
  // The length may point past the header, where substr would throw.
  if ((flags & kNameField) == 0 || at >= header.size()) return "";
  const std::string_view rest = header.substr(at, kMaxStoredName);
  const size_t end = rest.find('\0');
  if (end == std::string_view::npos) return "";
  return std::string(rest.substr(0, end));
}

}  // namespace qzpack
