#include "compiler/hex_pattern.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

namespace qze::compiler {
namespace {

// At least this many bytes of a signature must be given exactly.
constexpr size_t kMinFixedBytes = 2;
// The prefixes of a negated alternative of several bytes, each one
// alternative of the pattern that matches it.
constexpr size_t kMaxNegatedPrefixes = 256;

std::optional<int> HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::string Escaped(int byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
}

class Translator {
 public:
  Translator(std::string_view hex, BodyPattern* out, std::string* error, bool* unsupported, HexForm form)
      : s_(hex), out_(out), error_(error), unsupported_(unsupported), form_(form) {}

  bool Run() {
    *out_ = BodyPattern{};
    out_->maxLength = 0;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      bool ok;
      if (c == '*') {
        ++pos_;
        ok = Gap(0, std::nullopt);
      } else if (c == '{') {
        ok = Braces();
      } else if (c == '[') {
        ok = Brackets();
      } else if (s_.substr(pos_, 3) == "(B)") {
        pos_ += 3;
        ok = Item("\\b", 0, 0, 0, false, Element(PatternElement::Kind::kBoundary));
      } else if (s_.substr(pos_, 3) == "(W)") {
        pos_ += 3;
        ok = Item("[^0-9A-Za-z]", 1, 1, 0, false, ByteElement(NotWordLetter()));
      } else if (s_.substr(pos_, 3) == "(L)") {
        ok = Unsupported("the line boundary (L)");
      } else if (c == '(') {
        ok = Alternatives(false);
      } else if (c == '!') {
        ++pos_;
        ok = pos_ < s_.size() && s_[pos_] == '(' ? Alternatives(true) : Fail("'!' must precede '('");
      } else {
        std::string atom;
        bool literal = false;
        std::bitset<256> bytes;
        ok = ByteAtom(&atom, &literal, &bytes) && Item(atom, 1, 1, literal ? 1 : 0, false, ByteElement(bytes));
      }
      if (!ok) return false;
    }
    if (items_ == 0) return Fail("empty signature");
    if (lastWasGap_) EndGap();
    // The matcher takes a run of repeats only in a pattern of bounded
    // length; in a longer one it tries for minutes and refuses it.
    if (splitGap_ && (!out_->maxLength || *out_->maxLength > kMaxSplitPatternLength)) {
      return Unsupported("a gap of more than 32767 bytes in a pattern of more than 64 KiB");
    }
    if (fixed_ < kMinFixedBytes) return Fail("a signature needs at least two fixed bytes");
    out_->fixedBytes = fixed_;
    return !form_.fullword || FullWord();
  }

 private:
  bool Unsupported(const std::string& what) {
    if (unsupported_) *unsupported_ = true;
    return Fail(what + " cannot be matched");
  }

  bool Fail(const std::string& message) {
    *error_ = message + " (at character " + std::to_string(pos_ + 1) + ")";
    return false;
  }

  static PatternElement Element(PatternElement::Kind kind) {
    PatternElement e;
    e.kind = kind;
    return e;
  }
  static PatternElement ByteElement(const std::bitset<256>& bytes) {
    PatternElement e;
    e.bytes = bytes;
    return e;
  }
  static std::bitset<256> NotWordLetter() {
    std::bitset<256> bytes;
    for (int c = 0; c < 256; ++c) {
      bytes[c] = !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    }
    return bytes;
  }

  static bool IsWordByte(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }

  // The bytes an element may match first (last with `last`), or none for
  // an element that matches no byte.
  static std::optional<std::bitset<256>> EdgeBytes(const PatternElement& e, bool last) {
    if (e.kind == PatternElement::Kind::kByte) return e.bytes;
    if (e.kind != PatternElement::Kind::kAlternatives) return std::nullopt;
    std::bitset<256> bytes;
    for (const auto& a : e.alternatives) bytes |= last ? a.back() : a.front();
    return bytes;
  }

  // A boundary of the kind of the byte beside it: a word boundary beside a
  // letter, its opposite beside anything else, both meaning that the byte
  // outside is no letter.
  bool EdgeBoundary(const std::bitset<256>& bytes, PatternElement* boundary, std::string* expression) {
    size_t word = 0;
    for (int c = 0; c < 256; ++c) word += bytes[c] && IsWordByte(c) ? 1 : 0;
    if (word != 0 && word != bytes.count())
      return Unsupported("a full word beside a byte that may be a letter or not");
    const bool letters = word != 0;
    *boundary = Element(letters ? PatternElement::Kind::kBoundary : PatternElement::Kind::kNotBoundary);
    *expression = letters ? "\\b" : "\\B";
    return true;
  }

  bool FullWord() {
    auto& elements = out_->elements;
    const auto first = std::find_if(elements.begin(), elements.end(),
                                    [](const PatternElement& e) { return EdgeBytes(e, false).has_value(); });
    const auto last = std::find_if(elements.rbegin(), elements.rend(),
                                   [](const PatternElement& e) { return EdgeBytes(e, true).has_value(); });
    PatternElement front, back;
    std::string front_expression, back_expression;
    if (!EdgeBoundary(*EdgeBytes(*first, false), &front, &front_expression) ||
        !EdgeBoundary(*EdgeBytes(*last, true), &back, &back_expression)) {
      return false;
    }
    elements.insert(elements.begin(), front);
    elements.push_back(back);
    out_->expression = front_expression + out_->expression + back_expression;
    if (out_->prefix) out_->prefix->expression = front_expression + out_->prefix->expression;
    return true;
  }

  // Appends one element of the expression with its match lengths; in the
  // wide form a byte element is followed by a zero byte.
  bool Item(const std::string& expression, uint64_t min, std::optional<uint64_t> max, size_t fixed, bool gap,
            PatternElement element) {
    if (form_.wide && element.kind == PatternElement::Kind::kByte && !element.bytes.all()) {
      std::bitset<256> zero;
      zero.set(0);
      return Append(expression, min, max, fixed, gap, std::move(element)) &&
             Append(Escaped(0), 1, 1, 1, false, ByteElement(zero));
    }
    if (form_.wide && element.kind == PatternElement::Kind::kAlternatives) return WideAlternatives(element);
    return Append(expression, min, max, fixed, gap, std::move(element));
  }

  // Alternatives in the wide form: each byte of each alternative followed
  // by a zero byte.
  bool WideAlternatives(PatternElement element) {
    std::bitset<256> zero;
    zero.set(0);
    std::string e = "(?:";
    uint64_t min = UINT64_MAX, max = 0;
    size_t fixed = SIZE_MAX;
    for (auto& a : element.alternatives) {
      std::vector<std::bitset<256>> wide;
      std::string text;
      size_t exact = 0;
      for (const auto& b : a) {
        wide.push_back(b);
        text += AtomOf(b);
        exact += b.count() == 1 ? 1 : 0;
        if (b.all()) continue;
        wide.push_back(zero);
        text += Escaped(0);
        ++exact;
      }
      e += (e.size() > 3 ? "|" : "") + text;
      min = std::min<uint64_t>(min, wide.size());
      max = std::max<uint64_t>(max, wide.size());
      fixed = std::min(fixed, exact);
      a = std::move(wide);
    }
    e += ")";
    return Append(e, min, max, fixed, false, std::move(element));
  }

  // !(aabb|ccdd): any `length` bytes that are none of the alternatives
  // (each of exact bytes), as the alternatives that differ from every one
  // of them first at some byte: for every prefix the alternatives share, that
  // prefix, a byte that continues none of them, and any bytes after it.
  bool NegatedSequences(PatternElement element, uint64_t length) {
    std::map<std::string, std::bitset<256>> next;  // by prefix, the bytes that continue it
    for (const auto& a : element.alternatives) {
      std::string prefix;
      for (const auto& b : a) {
        int v = 0;
        while (!b[v]) ++v;  // the alternatives are exact bytes
        next[prefix].set(v);
        prefix += static_cast<char>(v);
      }
    }
    if (next.size() > kMaxNegatedPrefixes) return Unsupported("a negated alternative of too many bytes");
    PatternElement out = Element(PatternElement::Kind::kAlternatives);
    std::string e = "(?:";
    std::bitset<256> any;
    any.set();
    for (const auto& [prefix, continuing] : next) {
      if (continuing.all()) continue;  // every byte continues an alternative
      std::vector<std::bitset<256>> branch;
      std::string text;
      for (char c : prefix) {
        std::bitset<256> b;
        b.set(static_cast<uint8_t>(c));
        branch.push_back(b);
        text += Escaped(static_cast<uint8_t>(c));
      }
      branch.push_back(~continuing);
      text += AtomOf(~continuing);
      while (branch.size() < length) {
        branch.push_back(any);
        text += ".";
      }
      e += (out.alternatives.empty() ? "" : "|") + text;
      out.alternatives.push_back(std::move(branch));
    }
    e += ")";
    if (out.alternatives.empty()) return Fail("a negated alternative that no bytes can match");
    return Item(e, length, length, 0, false, std::move(out));
  }

  // A byte set as an expression.
  static std::string AtomOf(const std::bitset<256>& bytes) {
    if (bytes.all()) return ".";
    if (bytes.count() == 1) {
      for (int v = 0; v < 256; ++v) {
        if (bytes[v]) return Escaped(v);
      }
    }
    std::string e = "[";
    for (int v = 0; v < 256; ++v) {
      if (bytes[v]) e += Escaped(v);
    }
    return e + "]";
  }

  // A gap at the end asks only that so many bytes follow: it becomes its
  // fewest bytes, so one place of the pattern gives one match.
  void EndGap() {
    const uint64_t min = out_->elements.back().min;
    out_->expression.resize(beforeGap_.expressionSize);
    out_->elements.pop_back();
    out_->maxLength = beforeGap_.maxLength;
    if (!beforeGap_.hadPrefix) out_->prefix.reset();
    if (min == 0) return;
    PatternElement element = Element(PatternElement::Kind::kGap);
    element.min = min;
    element.max = min;
    out_->expression += GapExpression(min, min);
    out_->elements.push_back(std::move(element));
    if (out_->maxLength) *out_->maxLength += min;
  }

  bool Append(const std::string& expression, uint64_t min, std::optional<uint64_t> max, size_t fixed, bool gap,
              PatternElement element) {
    if (gap && items_ == 0) return Fail("a signature cannot begin with a gap");
    if (gap) beforeGap_ = {out_->expression.size(), out_->maxLength, out_->prefix.has_value()};
    if (!max && !out_->prefix) out_->prefix = PatternPrefix{out_->expression, *out_->maxLength, fixed_};
    out_->expression += expression;
    out_->elements.push_back(std::move(element));
    out_->minLength += min;
    if (out_->maxLength && max) {
      *out_->maxLength += *max;
    } else {
      out_->maxLength.reset();
    }
    fixed_ += fixed;
    lastWasGap_ = gap;
    ++items_;
    return true;
  }

  bool Gap(uint64_t min, std::optional<uint64_t> max) {
    if (max && *max < min) return Fail("gap bounds out of order");
    // {0} joins its neighbours: nothing to match (the matcher refuses an
    // empty repeat).
    if (max && *max == 0 && items_ > 0) return true;
    std::string e = GapExpression(min, max);
    splitGap_ = splitGap_ || min > kMaxRepeat || (max && *max > kMaxRepeat);
    PatternElement element = Element(PatternElement::Kind::kGap);
    element.min = min;
    element.max = max;
    return Item(e, min, max, 0, true, std::move(element));
  }

  // The matcher takes repeats of at most kMaxRepeat: a longer gap is a run
  // of them, the fixed part first (a gap beyond any bound is refused by the
  // matcher as too large).
  static constexpr uint64_t kMaxRepeat = 32767;
  static constexpr uint64_t kMaxGapPieces = 64;
  static constexpr uint64_t kMaxSplitPatternLength = 64 * 1024;
  static std::string GapExpression(uint64_t min, std::optional<uint64_t> max) {
    if (min == 0 && !max) return ".*";
    if ((min <= kMaxRepeat && (!max || *max <= kMaxRepeat)) || min / kMaxRepeat > kMaxGapPieces ||
        (max && (*max - min) / kMaxRepeat > kMaxGapPieces)) {
      return ".{" + std::to_string(min) + (max ? (*max == min ? "" : "," + std::to_string(*max)) : ",") + "}";
    }
    std::string e;
    for (uint64_t left = min; left > 0; left -= std::min(left, kMaxRepeat)) {
      e += ".{" + std::to_string(std::min(left, kMaxRepeat)) + "}";
    }
    if (!max) return e + ".*";
    for (uint64_t left = *max - min; left > 0; left -= std::min(left, kMaxRepeat)) {
      e += ".{0," + std::to_string(std::min(left, kMaxRepeat)) + "}";
    }
    return e;
  }

  // One byte form as an expression and as the set of values it matches.
  bool ByteAtom(std::string* atom, bool* literal, std::bitset<256>* bytes) {
    if (s_.size() - pos_ < 2) return Fail("incomplete byte");
    const char hi = s_[pos_], lo = s_[pos_ + 1];
    const auto h = HexValue(hi), l = HexValue(lo);
    if ((!h && hi != '?') || (!l && lo != '?')) return Fail("not a hexadecimal byte");
    pos_ += 2;
    *literal = h && l;
    bytes->reset();
    if (h && l) {
      bytes->set(*h << 4 | *l);
    } else if (h || l) {
      for (int n = 0; n < 16; ++n) bytes->set(h ? *h << 4 | n : n << 4 | *l);
    } else {
      bytes->set();
    }
    if (h && l) {
      *atom = Escaped(*h << 4 | *l);
    } else if (h) {
      *atom = "[" + Escaped(*h << 4) + "-" + Escaped(*h << 4 | 15) + "]";
    } else if (l) {
      *atom = "[";
      for (int high = 0; high < 16; ++high) *atom += Escaped(high << 4 | *l);
      *atom += "]";
    } else {
      *atom = ".";
    }
    return true;
  }

  bool Number(uint64_t* value) {
    const char* first = s_.data() + pos_;
    const auto [end, ec] = std::from_chars(first, s_.data() + s_.size(), *value);
    if (ec != std::errc() || end == first) return Fail("number expected");
    pos_ += static_cast<size_t>(end - first);
    return true;
  }

  bool Expect(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return Fail(std::string("'") + c + "' expected");
    ++pos_;
    return true;
  }

  bool Braces() {
    ++pos_;
    uint64_t min = 0;
    std::optional<uint64_t> max;
    if (pos_ < s_.size() && s_[pos_] == '-') {  // {-n}
      ++pos_;
      uint64_t n;
      if (!Number(&n)) return false;
      max = n;
    } else {
      if (!Number(&min)) return false;
      if (pos_ < s_.size() && s_[pos_] == '-') {
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] != '}') {  // {n-m}
          uint64_t m;
          if (!Number(&m)) return false;
          max = m;
        }  // {n-}: no upper bound
      } else {
        max = min;  // {n}
      }
    }
    return Expect('}') && Gap(min, max);
  }

  bool Brackets() {
    ++pos_;
    uint64_t min, max;
    return Number(&min) && Expect('-') && Number(&max) && Expect(']') && Gap(min, max);
  }

  bool Alternatives(bool negated) {
    ++pos_;
    std::vector<std::string> alternatives;
    PatternElement element = Element(PatternElement::Kind::kAlternatives);
    std::vector<std::bitset<256>> current_bytes;
    uint64_t min = UINT64_MAX, max = 0;
    size_t fixed = SIZE_MAX;
    std::string current;
    uint64_t length = 0;
    size_t literal_bytes = 0;
    for (;;) {
      if (pos_ >= s_.size()) return Fail("')' expected");
      const char c = s_[pos_];
      if (c == '|' || c == ')') {
        if (length == 0) return Fail("empty alternative");
        if (negated && literal_bytes != length) return Fail("a negated alternative must be exact bytes");
        alternatives.push_back(current);
        element.alternatives.push_back(std::move(current_bytes));
        current_bytes.clear();
        min = std::min(min, length);
        max = std::max(max, length);
        fixed = std::min(fixed, literal_bytes);
        current.clear();
        length = literal_bytes = 0;
        ++pos_;
        if (c == ')') break;
        continue;
      }
      if (c == '{' || c == '[' || c == '*' || c == '(') return Unsupported("a gap inside alternatives");
      std::string atom;
      bool literal = false;
      std::bitset<256> bytes;
      if (!ByteAtom(&atom, &literal, &bytes)) return false;
      current += atom;
      current_bytes.push_back(bytes);
      ++length;
      literal_bytes += literal ? 1 : 0;
    }
    std::string e;
    if (negated && max > 1) {
      if (min != max) return Unsupported("negated alternatives of different lengths");
      return NegatedSequences(std::move(element), min);
    }
    if (negated) {
      e = "[^";
      for (const auto& a : alternatives) e += a;
      e += "]";
      std::bitset<256> bytes;
      for (const auto& a : element.alternatives) bytes |= a[0];
      return Item(e, 1, 1, 0, false, ByteElement(~bytes));
    }
    e = "(?:";
    for (size_t i = 0; i < alternatives.size(); ++i) e += (i ? "|" : "") + alternatives[i];
    e += ")";
    return Item(e, min, max, fixed, false, std::move(element));
  }

  std::string_view s_;
  BodyPattern* out_;
  std::string* error_;
  bool* unsupported_;
  HexForm form_;
  size_t pos_ = 0;
  size_t items_ = 0;
  size_t fixed_ = 0;
  bool lastWasGap_ = false;
  bool splitGap_ = false;  // a gap longer than the largest repeat
  struct {
    size_t expressionSize = 0;
    std::optional<uint64_t> maxLength;
    bool hadPrefix = false;
  } beforeGap_;  // the pattern as it was before its latest gap
};

}  // namespace

bool TranslateHexPattern(std::string_view hex, BodyPattern* out, std::string* error, bool* unsupported,
                         HexForm form) {
  if (unsupported) *unsupported = false;
  return Translator(hex, out, error, unsupported, form).Run();
}

}  // namespace qze::compiler
