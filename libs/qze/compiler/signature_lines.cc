#include "signature_lines.h"

#include <charconv>
#include <vector>

#include "hex_pattern.h"

namespace qze::compiler {
namespace {

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t colon = line.find(':', start);
    fields.push_back(line.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return fields;
    start = colon + 1;
  }
}

bool ParseNumber(std::string_view text, uint64_t* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool LevelsValid(std::span<const std::string_view> levels) {
  for (std::string_view level : levels) {
    uint64_t n;
    if (!level.empty() && !ParseNumber(level, &n)) return false;
  }
  return true;
}

bool ParseDigest(std::string_view hex, vdf::HashSignature* sig) {
  switch (hex.size()) {
    case 32: sig->algorithm = vdf::HashAlgorithm::kMd5; break;
    case 40: sig->algorithm = vdf::HashAlgorithm::kSha1; break;
    case 64: sig->algorithm = vdf::HashAlgorithm::kSha256; break;
    default: return false;
  }
  sig->digest.fill(0);
  for (size_t i = 0; i < hex.size(); i += 2) {
    uint8_t byte;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return false;
    sig->digest[i / 2] = byte;
  }
  return true;
}

bool ParseTarget(std::string_view text, vdf::Target* target) {
  if (text == "boot") {
    *target = vdf::Target::kBoot;
    return true;
  }
  uint64_t n;
  if (!ParseNumber(text, &n)) return false;
  switch (n) {
    case 0: *target = vdf::Target::kAny; return true;
    case 1: *target = vdf::Target::kPe; return true;
    case 6: *target = vdf::Target::kElf; return true;
    default: return false;
  }
}

bool ParseOffset(std::string_view text, BodyEntry* out) {
  if (text == "*") {
    out->offset_kind = vdf::OffsetKind::kAnywhere;
    return true;
  }
  out->offset_kind = vdf::OffsetKind::kFromStart;
  if (text.starts_with("EOF-")) {
    out->offset_kind = vdf::OffsetKind::kFromEnd;
    text.remove_prefix(4);
  }
  const size_t comma = text.find(',');
  out->range = 0;
  if (comma != std::string_view::npos && !ParseNumber(text.substr(comma + 1), &out->range)) {
    return false;
  }
  return ParseNumber(text.substr(0, comma), &out->offset);
}

}  // namespace

bool IsValidDetectionName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (unsigned char c : name) {
    if (c < 0x21 || c == 0x7F) return false;
  }
  return true;
}

bool ParseHashLine(std::string_view line, HashEntry* out, std::string* error) {
  const auto fields = SplitFields(line);
  if (fields.size() < 3 || fields.size() > 4) {
    *error = "a hash signature is digest:size:name";
    return false;
  }
  if (!ParseDigest(fields[0], &out->signature)) {
    *error = "not an MD5, SHA-1 or SHA-256 digest in hexadecimal";
    return false;
  }
  if (fields[1] == "*") {
    out->signature.size = vdf::kAnySize;
  } else if (!ParseNumber(fields[1], &out->signature.size) || out->signature.size == vdf::kAnySize) {
    *error = "the size must be a number of bytes or *";
    return false;
  }
  if (!IsValidDetectionName(fields[2])) {
    *error = "invalid detection name";
    return false;
  }
  if (!LevelsValid(std::span(fields).subspan(3))) {
    *error = "the level must be a number";
    return false;
  }
  out->name = fields[2];
  return true;
}

bool ParseBodyLine(std::string_view line, BodyEntry* out, std::string* error) {
  const auto fields = SplitFields(line);
  if (fields.size() < 4 || fields.size() > 6) {
    *error = "a body signature is name:target:offset:hex";
    return false;
  }
  if (!IsValidDetectionName(fields[0])) {
    *error = "invalid detection name";
    return false;
  }
  if (!ParseTarget(fields[1], &out->target)) {
    *error = "unsupported target (0 any file, 1 PE, 6 ELF, boot)";
    return false;
  }
  if (!ParseOffset(fields[2], out)) {
    *error = "unsupported offset (*, n, n,m, EOF-n or EOF-n,m)";
    return false;
  }
  if (!LevelsValid(std::span(fields).subspan(4))) {
    *error = "the level must be a number";
    return false;
  }
  std::string pattern_error;
  if (!TranslateHexPattern(fields[3], &out->pattern, &pattern_error)) {
    *error = "bad hex pattern: " + pattern_error;
    return false;
  }
  out->name = fields[0];
  return true;
}

}  // namespace qze::compiler
