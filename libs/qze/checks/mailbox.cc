#include "checks/mailbox.h"

#include <algorithm>
#include <string_view>

namespace qze {
namespace {

constexpr std::string_view kSeparator = "From ";
// How far the first lines are looked at: a separator line and two header
// fields fit easily.
constexpr size_t kLookBytes = 4096;
constexpr int kFieldsWanted = 2;

// A header field line: a name of printable characters other than ':' and
// blank, then ':'.
bool IsFieldLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  return std::all_of(line.begin(), line.begin() + colon, [](char c) { return c > ' ' && c < 0x7F; });
}

}  // namespace

bool IsMailbox(std::span<const uint8_t> head) {
  std::string_view text(reinterpret_cast<const char*>(head.data()), std::min(head.size(), kLookBytes));
  if (!text.starts_with(kSeparator)) return false;
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return false;
  int fields = 0;
  while (fields < kFieldsWanted) {
    text.remove_prefix(end + 1);
    end = text.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (IsFieldLine(line)) {
      ++fields;
    } else if (fields == 0 || line.empty() || (line[0] != ' ' && line[0] != '\t')) {
      return false;  // neither a field nor the continuation of one
    }
  }
  return true;
}

}  // namespace qze
