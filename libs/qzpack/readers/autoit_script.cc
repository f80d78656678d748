#include "readers/autoit_script.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"
#include "readers/extraction_limits.h"

namespace qzpack {
namespace {

constexpr size_t kTextFlush = 64 * 1024;
constexpr uint8_t kEndOfLine = 0x7F;

// The language's keywords by the number the compiler gives them.
constexpr const char* kKeywords[] = {
    "",         "And",          "Or",      "Not",   "If",        "Then",    "Else",      "ElseIf",       "EndIf",
    "While",    "WEnd",         "Do",      "Until", "For",       "Next",    "To",        "Step",         "In",
    "ExitLoop", "ContinueLoop", "Select",  "Case",  "EndSelect", "Switch",  "EndSwitch", "ContinueCase", "Dim",
    "ReDim",    "Local",        "Global",  "Const", "Static",    "Func",    "EndFunc",   "Return",       "Exit",
    "ByRef",    "With",         "EndWith", "True",  "False",     "Default", "Null",      "Volatile",     "Enum"};

// Operators, from opcode 0x40 on.
constexpr const char* kOperators[] = {",", "=", ">", "<",  "<>", ">=", "<=", "(",  ")",  "+",  "-", "/", "*",
                                      "&", "[", "]", "==", "^",  "+=", "-=", "/=", "*=", "&=", "?", ":"};
constexpr uint8_t kFirstOperator = 0x40;

// Text of UTF-16LE code units as UTF-8; a high surrogate at the end of a
// piece waits for the next one.
class Utf16Text {
 public:
  void Add(uint16_t unit) {
    units_.push_back(static_cast<char>(unit & 0xFF));
    units_.push_back(static_cast<char>(unit >> 8));
  }
  // Converts what is complete and appends it to `out`.
  void MoveTo(std::string* out, bool all) {
    size_t take = units_.size() & ~size_t{1};
    if (!all && take >= 2) {
      const unsigned last = static_cast<uint8_t>(units_[take - 2]) | static_cast<uint8_t>(units_[take - 1]) << 8;
      if (last >= 0xD800 && last < 0xDC00) take -= 2;
    }
    *out += qz::platform::EncodeName(qz::platform::DecodeUtf16LE(std::string_view(units_).substr(0, take)));
    units_.erase(0, all ? units_.size() : take);
  }
  size_t size() const { return units_.size(); }

 private:
  std::string units_;
};

// The content, read in blocks, and the text written, in blocks.
class Tokens {
 public:
  Tokens(const Au3Content& content, MemberSink* sink)
      : content_(content), sink_(sink), in_(new uint8_t[kReadBlockBytes]) {}

  bool Byte(uint8_t* v) {
    if (at_ == filled_) {
      filled_ = content_(in_.get(), kReadBlockBytes);
      at_ = 0;
      if (filled_ == 0) return false;
    }
    *v = in_[at_++];
    return true;
  }
  bool Le(int bytes, uint64_t* v) {
    *v = 0;
    for (int i = 0; i < bytes; ++i) {
      uint8_t b;
      if (!Byte(&b)) return false;
      *v |= static_cast<uint64_t>(b) << (8 * i);
    }
    return true;
  }
  // A string: its 32-bit length in units, then the units, each XORed with
  // the length; written between `before` and `after`, a quote doubled
  // when `quoted`.
  bool String(const char* before, bool quoted) {
    uint64_t length;
    if (!Le(4, &length)) return false;
    out_ += before;
    Utf16Text text;
    for (uint64_t i = 0; i < length; ++i) {
      uint64_t unit;
      if (!Le(2, &unit)) return false;
      unit ^= length & 0xFFFF;
      text.Add(static_cast<uint16_t>(unit));
      if (quoted && unit == '"') text.Add('"');
      if (text.size() >= kTextFlush) {
        text.MoveTo(&out_, false);
        if (!Flush(false)) return false;
      }
    }
    text.MoveTo(&out_, true);
    if (quoted) out_ += '"';
    return true;
  }
  std::string& out() { return out_; }
  // Writes the text when it is large (or `all` of it): false on a failure.
  bool Flush(bool all) {
    if (!all && out_.size() < kTextFlush) return true;
    rc_ = sink_->Write(out_.data(), out_.size());
    out_.clear();
    return rc_ == kExtractOk;
  }
  int32_t rc() const { return rc_; }

 private:
  const Au3Content& content_;
  MemberSink* sink_;
  std::unique_ptr<uint8_t[]> in_;
  size_t at_ = 0, filled_ = 0;
  std::string out_;
  int32_t rc_ = kExtractOk;
};

void AppendNumber(std::string* out, auto value) {
  char digits[32];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, r.ptr);
}

// One token after its opcode; false when it is unknown or cut.
bool Token(Tokens* t, uint8_t opcode) {
  std::string& out = t->out();
  uint64_t v = 0;
  switch (opcode) {
    case 0x00:
      if (!t->Le(4, &v)) return false;
      if (v == 0 || v >= std::size(kKeywords)) return false;
      out += kKeywords[v];
      return true;
    case 0x01:  // a built-in function by its number: the number is all we know
      if (!t->Le(4, &v)) return false;
      out += "Function";
      AppendNumber(&out, v);
      return true;
    case 0x05:
      if (!t->Le(4, &v)) return false;
      AppendNumber(&out, static_cast<int32_t>(v));
      return true;
    case 0x10:
      if (!t->Le(8, &v)) return false;
      AppendNumber(&out, static_cast<int64_t>(v));
      return true;
    case 0x20: {
      if (!t->Le(8, &v)) return false;
      double d;
      std::memcpy(&d, &v, sizeof d);
      AppendNumber(&out, d);
      return true;
    }
    case 0x30:  // keyword
    case 0x31:  // built-in function
    case 0x34:  // function of the script
    case 0x37:  // other text, as it stands
      return t->String("", false);
    case 0x32: return t->String("@", false);
    case 0x33: return t->String("$", false);
    case 0x35: return t->String(".", false);
    case 0x36: return t->String("\"", true);
    default:
      if (opcode < kFirstOperator || opcode >= kFirstOperator + std::size(kOperators)) return false;
      out += kOperators[opcode - kFirstOperator];
      return true;
  }
}

}  // namespace

int32_t WriteUtf16Script(const Au3Content& content, MemberSink* sink) {
  std::unique_ptr<uint8_t[]> in(new uint8_t[kReadBlockBytes]);
  Utf16Text text;
  std::string out;
  bool first = true;
  for (;;) {
    const size_t got = content(in.get(), kReadBlockBytes);
    size_t from = 0;
    if (first && got >= 2 && in[0] == 0xFF && in[1] == 0xFE) from = 2;
    first = false;
    for (size_t i = from; i + 1 < got; i += 2) text.Add(static_cast<uint16_t>(in[i] | in[i + 1] << 8));
    text.MoveTo(&out, got < kReadBlockBytes);
    const int32_t rc = sink->Write(out.data(), out.size());
    if (rc != kExtractOk) return rc;
    out.clear();
    if (got < kReadBlockBytes) return kExtractOk;
  }
}

int32_t WriteTokenisedScript(const Au3Content& content, MemberSink* sink) {
  Tokens t(content, sink);
  uint64_t lines;
  if (!t.Le(4, &lines)) return kExtractDamaged;
  bool lineStart = true;
  for (uint64_t line = 0; line < lines;) {
    uint8_t opcode;
    if (!t.Byte(&opcode)) return kExtractDamaged;
    if (opcode == kEndOfLine) {
      t.out() += "\r\n";
      ++line;
      lineStart = true;
    } else {
      if (!lineStart) t.out() += ' ';
      lineStart = false;
      if (!Token(&t, opcode)) return t.rc() != kExtractOk ? t.rc() : kExtractDamaged;
    }
    if (!t.Flush(false)) return t.rc();
  }
  return t.Flush(true) ? kExtractOk : t.rc();
}

}  // namespace qzpack
