#include "compiler/hex_pattern.h"

#include <charconv>
#include <optional>
#include <vector>

namespace qze::compiler {
namespace {

// At least this many bytes of a signature must be given exactly.
constexpr size_t kMinFixedBytes = 2;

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
  Translator(std::string_view hex, BodyPattern* out, std::string* error, bool* unsupported)
      : s_(hex), out_(out), error_(error), unsupported_(unsupported) {}

  bool Run() {
    *out_ = BodyPattern{};
    out_->max_length = 0;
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
    if (last_was_gap_) return Fail("a signature cannot end with a gap");
    if (fixed_ < kMinFixedBytes) return Fail("a signature needs at least two fixed bytes");
    out_->fixed_bytes = fixed_;
    return true;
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

  // Appends one element of the expression with its match lengths.
  bool Item(const std::string& expression, uint64_t min, std::optional<uint64_t> max,
            size_t fixed, bool gap, PatternElement element) {
    if (gap && items_ == 0) return Fail("a signature cannot begin with a gap");
    if (!max && !out_->prefix) out_->prefix = PatternPrefix{out_->expression, *out_->max_length, fixed_};
    out_->expression += expression;
    out_->elements.push_back(std::move(element));
    out_->min_length += min;
    if (out_->max_length && max) {
      *out_->max_length += *max;
    } else {
      out_->max_length.reset();
    }
    fixed_ += fixed;
    last_was_gap_ = gap;
    ++items_;
    return true;
  }

  bool Gap(uint64_t min, std::optional<uint64_t> max) {
    if (max && *max < min) return Fail("gap bounds out of order");
    std::string e = ".{" + std::to_string(min) + (max ? (*max == min ? "" : "," + std::to_string(*max)) : ",") + "}";
    if (min == 0 && !max) e = ".*";
    PatternElement element = Element(PatternElement::Kind::kGap);
    element.min = min;
    element.max = max;
    return Item(e, min, max, 0, true, std::move(element));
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
        if (negated && (length != 1 || literal_bytes != 1)) {
          return literal_bytes == length ? Unsupported("a negated alternative of several bytes")
                                         : Fail("a negated alternative must be exact bytes");
        }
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
  size_t pos_ = 0;
  size_t items_ = 0;
  size_t fixed_ = 0;
  bool last_was_gap_ = false;
};

}  // namespace

bool TranslateHexPattern(std::string_view hex, BodyPattern* out, std::string* error,
                         bool* unsupported) {
  if (unsupported) *unsupported = false;
  return Translator(hex, out, error, unsupported).Run();
}

}  // namespace qze::compiler
