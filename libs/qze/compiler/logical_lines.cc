#include "compiler/logical_lines.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <optional>
#include <vector>

#include "compiler/signature_lines.h"
#include "format/logical_expression.h"
#include "format/pcre_subsignatures.h"
#include "qze/container_types.h"

namespace qze::compiler {
namespace {

bool Number(std::string_view text, uint64_t* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// "min-max" or a single value.
bool Range(std::string_view text, uint64_t* min, uint64_t* max) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return Number(text, min) && Number(text, max);
  return Number(text.substr(0, dash), min) && Number(text.substr(dash + 1), max) && *min <= *max;
}

// Container:KIND or Intermediates:KIND[>KIND...] (outermost first) into
// *out; false with *error or *unsupported.
bool ParseContainers(std::string_view key, std::string_view value, std::optional<vdf::ContainerCondition>* out,
                     std::string* error, std::string* unsupported) {
  if (*out) {
    *error = "more than one Container or Intermediates key";
    return false;
  }
  vdf::ContainerCondition c;
  c.match = key == "Container" ? vdf::ContainerMatch::kContainer : vdf::ContainerMatch::kIntermediates;
  const std::vector<std::string_view> kinds = SplitFields(value, '>');
  const size_t most = c.match == vdf::ContainerMatch::kContainer ? 1 : vdf::kMaxContainerKinds;
  if (value.empty() || kinds.size() > most) {
    *error = "bad value of " + std::string(key);
    return false;
  }
  c.count = static_cast<uint8_t>(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    const int kind = ContainerTypeOf(kinds[i]);
    if (kind < 0) {
      *unsupported = "container type the engine does not know";
      return false;
    }
    c.kinds[i] = static_cast<uint8_t>(kind);
  }
  *out = c;
  return true;
}

// The target description block into the record and *container; false with
// *error or *unsupported.
bool ParseDescription(std::string_view block, vdf::LogicalSignature* r,
                      std::optional<vdf::ContainerCondition>* container, std::string* target, std::string* error,
                      std::string* unsupported) {
  *target = "0";
  for (std::string_view pair : SplitFields(block, ',')) {
    const size_t colon = pair.find(':');
    const std::string_view key = pair.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? "" : pair.substr(colon + 1);
    uint64_t lo = 0, hi = 0;
    bool ok = true;
    if (key == "Engine") {
      ok = Range(value, &lo, &hi);
    } else if (key == "Target") {
      uint64_t t;
      ok = Number(value, &t);
      *target = value;
    } else if (key == "FileSize") {
      ok = Range(value, &r->minSize, &r->maxSize);
    } else if (key == "EntryPoint") {
      ok = Range(value, &r->minEntry, &r->maxEntry);
    } else if (key == "NumberOfSections") {
      ok = Range(value, &r->minSections, &r->maxSections);
    } else if (key == "Container" || key == "Intermediates") {
      if (!ParseContainers(key, value, container, error, unsupported)) return false;
    } else if (key == "IconGroup1" || key == "IconGroup2") {
      *unsupported = "icon condition";
      return false;
    } else if (key == "HandlerType") {
      *unsupported = "handler type";
      return false;
    } else {
      *error = "unknown target description key " + std::string(key);
      return false;
    }
    if (!ok) {
      *error = "bad value of " + std::string(key);
      return false;
    }
  }
  return true;
}

// The offset of a PCRE subsignature's match start into *out.
bool PcreOffset(std::string_view offset, PcreEntry* out, std::string* unsupported) {
  if (offset == "*") return true;
  out->offsetKind = vdf::PcreOffset::kFromStart;
  if (offset.starts_with("EOF-")) {
    out->offsetKind = vdf::PcreOffset::kFromEnd;
    offset.remove_prefix(4);
  } else if (!offset.empty() && !std::isdigit(static_cast<unsigned char>(offset[0]))) {
    *unsupported = "PCRE offset " + std::string(offset.substr(0, 2));
    return false;
  }
  const size_t comma = offset.find(',');
  return Number(offset.substr(0, comma), &out->offset) &&
         (comma == std::string_view::npos || Number(offset.substr(comma + 1), &out->range));
}

// The expression into a postfix program (vdf::LogicalOp).
class ExpressionParser {
 public:
  ExpressionParser(std::string_view text, size_t subsignatures, std::vector<uint8_t>* out)
      : s_(text), subsignatures_(subsignatures), out_(out) {}

  bool Run(std::string* error) {
    if (!Alternatives(0) || pos_ != s_.size()) {
      *error = "bad logical expression at character " + std::to_string(pos_ + 1);
      return false;
    }
    return true;
  }

 private:
  static constexpr int kMaxNesting = 20;

  bool Alternatives(int depth) {
    if (!Conjunction(depth)) return false;
    while (Take('|')) {
      if (!Conjunction(depth)) return false;
      out_->push_back(static_cast<uint8_t>(vdf::LogicalOp::kOr));
    }
    return true;
  }

  bool Conjunction(int depth) {
    if (!Modified(depth)) return false;
    while (Take('&')) {
      if (!Modified(depth)) return false;
      out_->push_back(static_cast<uint8_t>(vdf::LogicalOp::kAnd));
    }
    return true;
  }

  bool Modified(int depth) {
    if (!Primary(depth)) return false;
    if (pos_ >= s_.size()) return true;
    const char c = s_[pos_];
    const auto op = c == '='   ? vdf::LogicalOp::kEqual
                    : c == '>' ? vdf::LogicalOp::kMore
                    : c == '<' ? vdf::LogicalOp::kLess
                               : vdf::LogicalOp{};
    if (op == vdf::LogicalOp{}) return true;
    ++pos_;
    uint64_t x = 0, y = 0;
    if (!Count(&x)) return false;
    if (Take(',') && !Count(&y)) return false;
    out_->push_back(static_cast<uint8_t>(op));
    for (uint64_t v : {x, y}) {
      for (int i = 0; i < 4; ++i) out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return true;
  }

  bool Primary(int depth) {
    if (Take('(')) return depth < kMaxNesting && Alternatives(depth + 1) && Take(')');
    uint64_t n = 0;
    const size_t start = pos_;
    if (!Digits(&n)) return false;
    if (n >= subsignatures_) {
      pos_ = start;  // the message points at the number
      return false;
    }
    out_->push_back(static_cast<uint8_t>(vdf::LogicalOp::kSubsignature));
    out_->push_back(static_cast<uint8_t>(n));
    return true;
  }

  // A count below the largest the engine counts to.
  bool Count(uint64_t* n) { return Digits(n) && *n < vdf::kMaxSubsignatureCount; }

  bool Digits(uint64_t* n) {
    const char* first = s_.data() + pos_;
    const auto [end, ec] = std::from_chars(first, s_.data() + s_.size(), *n);
    if (ec != std::errc() || end == first) return false;
    pos_ += static_cast<size_t>(end - first);
    return true;
  }

  bool Take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::string_view s_;
  size_t subsignatures_;
  std::vector<uint8_t>* out_;
  size_t pos_ = 0;
};

// Whether `sub` has the form of a byte compare subsignature,
// trigger(offset#options#comparisons): a PCRE expression may hold '#' too.
bool IsByteCompare(std::string_view sub) {
  const size_t open = sub.find('(');
  return open > 0 && open != std::string_view::npos && sub.ends_with(')') &&
         sub.substr(0, open).find_first_not_of("0123456789") == std::string_view::npos &&
         std::count(sub.begin(), sub.end(), '#') >= 2;
}

// What kind of subsignature the engine cannot match, or empty.
std::string UnsupportedKind(std::string_view sub) {
  if (sub.starts_with("fuzzy_img#")) return "image fuzzy hash subsignature";
  if (IsByteCompare(sub)) return "byte compare subsignature";
  if (sub.starts_with("${")) return "macro subsignature";
  return "";
}

// [offset:]trigger/expression/flags: the offset (*, n[,m], EOF-n[,m]) of the
// match's start, the trigger expression over the other subsignatures, the
// PCRE2 expression, and its flags g (count every match), r (ignored: the
// file is always read whole up to the engine's bound), e (the match ends in
// the offset's range too), and i s m x A E U (PCRE2's options).
bool ParsePcre(std::string_view sub, uint32_t number, size_t count, PcreEntry* out, std::string* error,
               std::string* unsupported) {
  const size_t open = sub.find('/'), close = sub.rfind('/');
  if (close == open) {
    *error = "a PCRE subsignature is trigger/expression/flags";
    return false;
  }
  std::string_view head = sub.substr(0, open);
  const size_t colon = head.rfind(':');
  const std::string_view offset = colon == std::string_view::npos ? "*" : head.substr(0, colon);
  if (colon != std::string_view::npos) head.remove_prefix(colon + 1);
  *out = PcreEntry{};
  out->number = number;
  out->pattern = std::string(sub.substr(open + 1, close - open - 1));
  if (!PcreOffset(offset, out, unsupported)) {
    if (unsupported->empty()) *error = "bad offset of a PCRE subsignature";
    return false;
  }
  struct Flag {
    char c;
    uint32_t option;
    uint8_t flag;
  };
  static constexpr Flag kFlags[] = {{'g', 0, vdf::kPcreGlobal},     {'r', 0, 0},
                                    {'e', 0, vdf::kPcreEncompass},  {'i', PCRE2_CASELESS, 0},
                                    {'s', PCRE2_DOTALL, 0},         {'m', PCRE2_MULTILINE, 0},
                                    {'x', PCRE2_EXTENDED, 0},       {'A', PCRE2_ANCHORED, 0},
                                    {'E', PCRE2_DOLLAR_ENDONLY, 0}, {'U', PCRE2_UNGREEDY, 0}};
  for (char c : sub.substr(close + 1)) {
    const Flag* f = std::find_if(std::begin(kFlags), std::end(kFlags), [c](const Flag& k) { return k.c == c; });
    if (f == std::end(kFlags)) {
      *error = std::string("unknown PCRE flag ") + c;
      return false;
    }
    out->options |= f->option;
    out->flags |= f->flag;
  }
  std::string message;
  if (out->pattern.empty() || out->pattern.size() > vdf::kMaxPcrePattern ||
      !CompilePcre(out->pattern, out->options, &message)) {
    *unsupported = "PCRE expression the library cannot compile";
    return false;
  }
  if (!ExpressionParser(head, count, &out->trigger).Run(error)) {
    *error = "PCRE trigger: " + *error;
    return false;
  }
  if (!vdf::ValidExpression(out->trigger, static_cast<uint32_t>(count))) {
    *error = "the PCRE trigger nests too deep";
    return false;
  }
  return true;
}

// The subsignature `number` in each form its modifiers ask for, appended to
// *out: i letters in either case, w wide, a ASCII (the default; with w
// both forms), f a full word.
bool ParseSubsignature(std::string_view sub, uint32_t number, std::string_view name, std::string_view target,
                       std::vector<BodyEntry>* out, std::string* error, std::string* unsupported) {
  if (std::string kind = UnsupportedKind(sub); !kind.empty()) {
    *unsupported = kind;
    return false;
  }
  std::string_view modifiers;
  if (const size_t at = sub.find("::"); at != std::string_view::npos) {
    modifiers = sub.substr(at + 2);
    sub = sub.substr(0, at);
  }
  bool caseless = false, wide = false, ascii = false, fullword = false;
  for (char m : modifiers) {
    bool* flag = m == 'i' ? &caseless : m == 'w' ? &wide : m == 'a' ? &ascii : m == 'f' ? &fullword : nullptr;
    if (!flag) {
      *error = std::string("unknown subsignature modifier ") + m;
      return false;
    }
    *flag = true;
  }
  const size_t colon = sub.find(':');
  const std::string_view offset = colon == std::string_view::npos ? "*" : sub.substr(0, colon);
  const std::string_view hex = colon == std::string_view::npos ? sub : sub.substr(colon + 1);
  for (const bool wide_form : {false, true}) {
    if (wide_form ? !wide : wide && !ascii) continue;
    BodyEntry entry;
    std::string message;
    if (!ParseBodyFields(name, target, offset, hex, &entry, &message, unsupported, {wide_form, fullword})) {
      if (unsupported->empty()) *error = "subsignature: " + message;
      return false;
    }
    entry.pattern.caseless = entry.pattern.caseless || caseless;
    entry.number = number;
    out->push_back(std::move(entry));
  }
  return true;
}

// Subsignatures at any offset with so few fixed bytes that they match
// nearly everywhere: each match is a step of the signature's judgement, so
// many of them in one signature slow every scan by hundreds of times.
size_t ShortFloatingSubsignatures(const std::vector<BodyEntry>& subsignatures) {
  return static_cast<size_t>(std::count_if(subsignatures.begin(), subsignatures.end(), [](const BodyEntry& e) {
    return e.offsetKind == vdf::OffsetKind::kAnywhere && e.pattern.fixedBytes < kShortSubsignatureBytes;
  }));
}

}  // namespace

bool ParseLogicalLine(std::string_view line, LogicalEntry* out, std::string* error, std::string* unsupported) {
  error->clear();
  unsupported->clear();
  const auto fields = SplitFields(line, ';');
  if (fields.size() < 4) {
    *error = "a logical signature is name;target description;expression;subsignatures";
    return false;
  }
  if (!IsValidDetectionName(fields[0])) {
    *error = "invalid detection name";
    return false;
  }
  const size_t count = fields.size() - 3;
  if (count > vdf::kMaxSubsignatures) {
    *error = "more than 64 subsignatures";
    return false;
  }
  *out = LogicalEntry{};
  out->name = fields[0];
  std::string target;
  if (!ParseDescription(fields[1], &out->record, &out->container, &target, error, unsupported)) return false;
  // The subsignatures first: one the engine cannot match leaves the whole
  // signature out, whatever the rest says.
  out->count = count;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view sub = fields[3 + i];
    if (UnsupportedKind(sub).empty() && sub.find('/') != std::string_view::npos) {
      out->pcres.emplace_back();
      if (!ParsePcre(sub, static_cast<uint32_t>(i), count, &out->pcres.back(), error, unsupported)) return false;
      continue;
    }
    if (!ParseSubsignature(sub, static_cast<uint32_t>(i), out->name, target, &out->subsignatures, error,
                           unsupported)) {
      return false;
    }
  }
  if (out->subsignatures.empty()) {
    // Nothing for the pass to count: it would never be judged.
    *unsupported = "PCRE subsignatures alone";
    return false;
  }
  if (ShortFloatingSubsignatures(out->subsignatures) > kMaxShortFloatingSubsignatures) {
    *unsupported = "more than " + std::to_string(kMaxShortFloatingSubsignatures) + " subsignatures of fewer than " +
                   std::to_string(kShortSubsignatureBytes) + " bytes at any offset";
    return false;
  }
  out->record.target = out->subsignatures[0].target;
  if (!ExpressionParser(fields[2], count, &out->program).Run(error)) return false;
  if (!vdf::ValidExpression(out->program, static_cast<uint32_t>(count))) {
    *error = "the logical expression nests too deep";
    return false;
  }
  return true;
}

}  // namespace qze::compiler
