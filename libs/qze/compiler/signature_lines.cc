#include "compiler/signature_lines.h"

#include <charconv>
#include <vector>

#include "compiler/hex_pattern.h"

namespace qze::compiler {
namespace {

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

// kUnsupported: a well-formed field that names what the engine cannot check.
enum class Field { kOk, kUnsupported, kBad };

Field ParseTarget(std::string_view text, vdf::Target* target) {
  if (text == "boot") {
    *target = vdf::Target::kBoot;
    return Field::kOk;
  }
  uint64_t n;
  if (!ParseNumber(text, &n)) return Field::kBad;
  if (n > 255 || !vdf::IsKnownTarget(static_cast<uint8_t>(n))) return Field::kUnsupported;
  *target = static_cast<vdf::Target>(n);
  return Field::kOk;
}

// The range after a comma, if any: "n" or "n,m".
bool ParseShifted(std::string_view text, uint64_t* offset, uint64_t* range) {
  const size_t comma = text.find(',');
  *range = 0;
  if (comma != std::string_view::npos && !ParseNumber(text.substr(comma + 1), range)) return false;
  return ParseNumber(text.substr(0, comma), offset);
}

Field ParseOffset(std::string_view text, BodyEntry* out) {
  out->range = 0;
  out->section = 0;
  if (text == "*") {
    out->offsetKind = vdf::OffsetKind::kAnywhere;
    return Field::kOk;
  }
  if (text == "VI") {
    out->offsetKind = vdf::OffsetKind::kVersionInfo;
    out->offset = 0;
    return Field::kOk;
  }
  using vdf::OffsetKind;
  struct Form {
    std::string_view prefix;
    OffsetKind kind;
  };
  static constexpr Form kForms[] = {{"EOF-", OffsetKind::kFromEnd},    {"EP+", OffsetKind::kEntryPoint},
                                    {"EP-", OffsetKind::kEntryPoint},  {"SL+", OffsetKind::kLastSection},
                                    {"SE", OffsetKind::kSectionWhole}, {"S", OffsetKind::kSectionStart}};
  out->offsetKind = OffsetKind::kFromStart;
  std::string_view prefix;
  for (const Form& f : kForms) {
    if (text.starts_with(f.prefix)) {
      out->offsetKind = f.kind;
      prefix = f.prefix;
      break;
    }
  }
  text.remove_prefix(prefix.size());
  if (out->offsetKind == OffsetKind::kSectionWhole || out->offsetKind == OffsetKind::kSectionStart) {
    // SEx, or Sx+n with the section's number first.
    const size_t plus = out->offsetKind == OffsetKind::kSectionStart ? text.find('+') : text.size();
    uint64_t section;
    if (plus == std::string_view::npos || !ParseNumber(text.substr(0, plus), &section)) return Field::kBad;
    if (section > 255) return Field::kUnsupported;
    out->section = static_cast<uint8_t>(section);
    out->offset = 0;
    if (out->offsetKind == OffsetKind::kSectionWhole) return Field::kOk;
    text.remove_prefix(plus + 1);
  }
  if (!ParseShifted(text, &out->offset, &out->range)) {
    return text.starts_with("$") ? Field::kUnsupported : Field::kBad;
  }
  if (prefix == "EP-") out->offset = ~out->offset + 1;  // before the entry point
  return Field::kOk;
}

}  // namespace

std::vector<std::string_view> SplitFields(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t at = line.find(separator, start);
    fields.push_back(line.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return fields;
    start = at + 1;
  }
}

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

namespace {

// The bytes by which the bounded gaps of a pattern may vary, summed. At
// any offset each of them is a bounded repeat the matcher unrolls: a few
// thousand take it most of a second to compile, every one of them.
uint64_t VariableGapBytes(const BodyPattern& pattern) {
  uint64_t total = 0;
  for (const PatternElement& e : pattern.elements) {
    if (e.kind == PatternElement::Kind::kGap && e.max) total += *e.max - e.min;
  }
  return total;
}

}  // namespace

bool ParseBodyFields(std::string_view name, std::string_view target, std::string_view offset, std::string_view hex,
                     BodyEntry* out, std::string* error, std::string* unsupported, HexForm form) {
  auto refuse = [&](Field field, const std::string& bad, const std::string& why) {
    if (field == Field::kUnsupported && unsupported) {
      *unsupported = why;
    } else {
      *error = bad;
    }
    return false;
  };
  if (!IsValidDetectionName(name)) {
    *error = "invalid detection name";
    return false;
  }
  if (Field f = ParseTarget(target, &out->target); f != Field::kOk) {
    return refuse(f, "unsupported target (0 to 7, 9 to 12 or boot)", "target " + std::string(target));
  }
  if (Field f = ParseOffset(offset, out); f != Field::kOk) {
    return refuse(f, "unsupported offset (*, n, n,m, EOF-n, EP+n, EP-n, Sx+n, SL+n, SEx, each with ,m)",
                  "offset " + std::string(offset.substr(0, 2)));
  }
  std::string pattern_error;
  bool cannot = false;
  if (!TranslateHexPattern(hex, &out->pattern, &pattern_error, &cannot, form)) {
    return refuse(cannot ? Field::kUnsupported : Field::kBad, "bad hex pattern: " + pattern_error,
                  pattern_error.substr(0, pattern_error.find(" cannot")));
  }
  if (out->offsetKind == vdf::OffsetKind::kAnywhere && VariableGapBytes(out->pattern) > kMaxFloatingGapBytes) {
    return refuse(
        Field::kUnsupported, "",
        "gaps of more than " + std::to_string(kMaxFloatingGapBytes) + " variable bytes in a pattern at any offset");
  }
  // Text and HTML are matched as published: against the lower-case form
  // the format gives them, so letters match in either case here.
  out->pattern.caseless = out->target == vdf::Target::kHtml || out->target == vdf::Target::kText;
  out->name = name;
  return true;
}

bool ParseBodyLine(std::string_view line, BodyEntry* out, std::string* error, std::string* unsupported) {
  const auto fields = SplitFields(line);
  if (fields.size() < 4 || fields.size() > 6) {
    *error = "a body signature is name:target:offset:hex";
    return false;
  }
  if (!LevelsValid(std::span(fields).subspan(4))) {
    *error = "the level must be a number";
    return false;
  }
  return ParseBodyFields(fields[0], fields[1], fields[2], fields[3], out, error, unsupported);
}

bool ParseSectionHashLine(std::string_view line, HashEntry* out, std::string* error) {
  const auto fields = SplitFields(line);
  if (fields.size() < 3 || fields.size() > 4) {
    *error = "a section hash signature is size:digest:name";
    return false;
  }
  // The same fields as a file hash, size and digest swapped.
  std::string swapped = std::string(fields[1]) + ":" + std::string(fields[0]);
  for (size_t i = 2; i < fields.size(); ++i) swapped += ":" + std::string(fields[i]);
  return ParseHashLine(swapped, out, error);
}

}  // namespace qze::compiler
