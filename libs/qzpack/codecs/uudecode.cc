#include "codecs/uudecode.h"

namespace qzpack {
namespace {

// '`' stands for 0 as ' ' does.
int Sextet(char c) {
  if (c < ' ' || c > '`') return -1;
  return (c - ' ') & 63;
}

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool ParseUuBegin(std::string_view line, std::string* name) {
  line = TrimEnd(line);
  if (line.substr(0, 6) != "begin ") return false;
  line.remove_prefix(6);
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '7') ++digits;
  if (digits < 3 || digits > 4 || digits + 1 >= line.size() || line[digits] != ' ') return false;
  *name = std::string(line.substr(digits + 1));
  return true;
}

UuLine DecodeUuLine(std::string_view line, std::string* out) {
  line = TrimEnd(line);
  if (line == "end") return UuLine::kEnd;
  if (line.empty()) return UuLine::kBad;
  const int length = Sextet(line[0]);
  if (length < 0) return UuLine::kBad;
  if (length == 0) return UuLine::kEnd;
  // Encoders may drop trailing spaces: missing characters count as zero.
  const size_t groups = (static_cast<size_t>(length) + 2) / 3;
  if (line.size() - 1 > groups * 4 + 4) return UuLine::kBad;
  int produced = 0;
  for (size_t g = 0; g < groups; ++g) {
    int v[4];
    for (size_t k = 0; k < 4; ++k) {
      const size_t at = 1 + g * 4 + k;
      v[k] = at < line.size() ? Sextet(line[at]) : 0;
      if (v[k] < 0) return UuLine::kBad;
    }
    const char bytes[3] = {static_cast<char>(v[0] << 2 | v[1] >> 4), static_cast<char>(v[1] << 4 | v[2] >> 2),
                           static_cast<char>(v[2] << 6 | v[3])};
    for (char b : bytes) {
      if (produced++ < length) out->push_back(b);
    }
  }
  return UuLine::kData;
}

}  // namespace qzpack
