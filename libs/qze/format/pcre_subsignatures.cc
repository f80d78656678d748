// Writes and reads the records of PCRE subsignatures, compiles their patterns and counts their
// matches in a file's bytes. DecodePcres checks each record and yields views into the section, so
// the section must outlive the records. CompilePcre turns a pattern and its options into code
// owned by a PcreCode, and CountPcreMatches needs that code together with the record it came from.
// The code unit width has to be defined before pcre2.h is included, as it makes the library's
// unsuffixed names stand for the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "format/pcre_subsignatures.h"

#include <pcre2.h>

#include "format/definition_format.h"

namespace qze::vdf {

// DecodePcres refuses a record with any bit outside this mask. CompilePcre passes on the options
// it is given, so that check has to come first.
uint32_t AllowedPcreOptions() {
  return PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_MULTILINE | PCRE2_EXTENDED | PCRE2_ANCHORED | PCRE2_DOLLAR_ENDONLY |
         PCRE2_UNGREEDY;
}

// The order and widths of the fields must match what DecodePcres reads. Both sizes are written in
// 16 bits, so neither may exceed 65535.
void EncodePcre(const PcreSubsignature& p, ByteWriter* w) {
  w->U32(p.logical);
  w->U8(p.number);
  w->U8(p.flags);
  w->U8(static_cast<uint8_t>(p.offsetKind));
  w->U8(0);
  w->U32(p.options);
  w->U64(p.offset);
  w->U64(p.range);
  w->U16(static_cast<uint16_t>(p.trigger.size()));
  w->U16(static_cast<uint16_t>(p.pattern.size()));
  w->Bytes(p.trigger);
  w->Bytes({reinterpret_cast<const uint8_t*>(p.pattern.data()), p.pattern.size()});
}

bool DecodePcres(std::span<const uint8_t> section, uint32_t count, std::vector<PcreSubsignature>* out) {
  out->clear();
  ByteReader r(section);
  for (uint32_t i = 0; i < count; ++i) {
    PcreSubsignature p;
    uint8_t kind = 0, zero = 0;
    uint16_t trigger_size = 0, pattern_size = 0;
    if (!r.U32(&p.logical) || !r.U8(&p.number) || !r.U8(&p.flags) || !r.U8(&kind) || !r.U8(&zero) ||
        !r.U32(&p.options) || !r.U64(&p.offset) || !r.U64(&p.range) || !r.U16(&trigger_size) ||
        !r.U16(&pattern_size)) {
      return false;
    }
    // These tests come before the cast to PcreOffset and before any view is made. The two 16-bit
    // sizes are added as size_t, so the sum cannot wrap, and the views taken below stay within the
    // section.
    if (zero != 0 || kind > static_cast<uint8_t>(PcreOffset::kFromEnd) ||
        (p.flags & ~(kPcreGlobal | kPcreEncompass)) != 0 || (p.options & ~AllowedPcreOptions()) != 0 ||
        trigger_size == 0 || pattern_size == 0 || pattern_size > kMaxPcrePattern ||
        r.Remaining() < size_t{trigger_size} + pattern_size) {
      return false;
    }
    p.offsetKind = static_cast<PcreOffset>(kind);
    p.trigger = section.subspan(r.Position(), trigger_size);
    r.Skip(trigger_size);
    p.pattern = {reinterpret_cast<const char*>(section.data() + r.Position()), pattern_size};
    r.Skip(pattern_size);
    out->push_back(p);
  }
  // Bytes left over mean that count and section disagree; a count of 0 passes only with an empty
  // section.
  return r.Remaining() == 0;
}

}  // namespace qze::vdf

namespace qze {
namespace {

// Bounds of one match: backtracking steps, nesting and heap. A hostile
// expression over a hostile file costs at most about this much.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
// The library takes this limit in KiB: 65536 of them are 64 MiB.
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

struct MatchContextDeleter {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};

}  // namespace

// Defined here because the header only declares the code type and does not include pcre2.h.
void PcreCodeDeleter::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

PcreCode CompilePcre(std::string_view pattern, uint32_t options, std::string* error) {
  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
  if (!context) {
    *error = "out of memory";
    return nullptr;
  }
  pcre2_set_max_pattern_length(context.get(), vdf::kMaxPcrePattern);
  // Bounds how deeply parentheses may nest, and with it the recursion while compiling.
  pcre2_set_parens_nest_limit(context.get(), 250);
  int code = 0;
  PCRE2_SIZE at = 0;
  // Bytes, not UTF-8; \C and the verbs that would reach outside the
  // expression's bounds are refused.
  PcreCode compiled(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  options | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP | PCRE2_NEVER_BACKSLASH_C, &code, &at,
                                  context.get()));
  // *error is written on failure alone. The library's offset counts from 0, the message from 1.
  if (!compiled) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    *error = std::string(reinterpret_cast<const char*>(message)) + " (at character " + std::to_string(at + 1) + ")";
  }
  return compiled;
}

uint32_t CountPcreMatches(const vdf::PcreSubsignature& p, const pcre2_real_code_8* code,
                          std::span<const uint8_t> subject, uint64_t file_size) {
  uint64_t first = 0, last = UINT64_MAX;  // where a match may start
  if (p.offsetKind == vdf::PcreOffset::kFromStart) {
    first = p.offset;
  } else if (p.offsetKind == vdf::PcreOffset::kFromEnd) {
    // A larger offset would wrap the subtraction below. With file_size 1000, offset 100 and range
    // 20, a match may start from 900 to 920.
    if (p.offset > file_size) return 0;
    first = file_size - p.offset;
  }
  if (p.offsetKind != vdf::PcreOffset::kAnywhere)
    last = p.range > UINT64_MAX - first ? UINT64_MAX : first + p.range;
  // A start equal to the size is kept, since an empty match is still possible there. If the
  // subject holds the first 800 bytes of that 1000-byte file, 900 lies beyond it and nothing is
  // counted.
  if (first > subject.size()) return 0;
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> context(pcre2_match_context_create(nullptr));
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!context || !data) return 0;
  pcre2_set_match_limit(context.get(), kMatchLimit);
  pcre2_set_depth_limit(context.get(), kDepthLimit);
  pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
  uint32_t count = 0;
  for (PCRE2_SIZE start = first; start <= subject.size() && count < vdf::kMaxSubsignatureCount;) {
    // The whole subject is passed with a start offset, not just its tail, so that lookbehinds and
    // ^ still see the bytes before `start`.
    const int rc = pcre2_match(code, subject.data(), subject.size(), start, 0, data.get(), context.get());
    if (rc < 0) break;  // no match, or the work bound reached
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    if (ovector[0] > last) break;
    if ((p.flags & vdf::kPcreEncompass) && ovector[1] > last) break;
    ++count;
    if (!(p.flags & vdf::kPcreGlobal)) break;
    // An empty match would otherwise be found at the same place again and again: one from 5 to 5
    // resumes at 6, one from 5 to 8 resumes at 8.
    start = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
  }
  return count;
}

}  // namespace qze
