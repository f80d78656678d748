// PCRE subsignatures of logical signatures (DEFINITIONS.md, section 17): a
// regular expression of the PCRE2 library, run over the file after the
// matching pass, only for a logical signature whose trigger expression
// holds over the counts of that pass; its matches are counted as the
// subsignature's. The section's records come from a definition file, so
// the reader takes every byte as hostile: the records are checked, every
// expression is compiled with bounds, and a match is bounded in work and
// memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_codec.h"

struct pcre2_real_code_8;

namespace qze::vdf {

// Match flags.
inline constexpr uint8_t kPcreGlobal = 0x01;     // every match counts, not only the first
inline constexpr uint8_t kPcreEncompass = 0x02;  // the match ends within the offset's range too

// Where a match may start: anywhere, or from `offset` to `offset + range`
// counted from the start or back from the end of the file.
enum class PcreOffset : uint8_t { kAnywhere = 0, kFromStart = 1, kFromEnd = 2 };

// The compile options a record may carry (PCRE2_CASELESS, PCRE2_DOTALL,
// PCRE2_MULTILINE, PCRE2_EXTENDED, PCRE2_ANCHORED, PCRE2_DOLLAR_ENDONLY,
// PCRE2_UNGREEDY); others are refused.
uint32_t AllowedPcreOptions();

// The longest pattern a record may hold.
inline constexpr size_t kMaxPcrePattern = 16 * 1024;
// A record: logical signature index (32 bits), subsignature number (8), flags
// (8), offset kind (8), zero (8), compile options (32), offset and range (64
// each), trigger program size (16), pattern size (16), then the two.
inline constexpr size_t kPcreHeaderSize = 36;

struct PcreSubsignature {
  uint32_t logical = 0;
  uint8_t number = 0;
  uint8_t flags = 0;
  PcreOffset offsetKind = PcreOffset::kAnywhere;
  uint32_t options = 0;
  uint64_t offset = 0, range = 0;
  std::span<const uint8_t> trigger;  // an expression program (logical_expression.h)
  std::string_view pattern;
};

void EncodePcre(const PcreSubsignature& p, ByteWriter* w);
// The `count` records of a section; their views point into `section`. False
// when a record is malformed (sizes beyond the section, options or flags
// not allowed, an empty or too long pattern, bytes left over).
bool DecodePcres(std::span<const uint8_t> section, uint32_t count, std::vector<PcreSubsignature>* out);

}  // namespace qze::vdf

namespace qze {

struct PcreCodeDeleter {
  void operator()(pcre2_real_code_8* code) const;
};
using PcreCode = std::unique_ptr<pcre2_real_code_8, PcreCodeDeleter>;

// The expression compiled, or null with the library's message in *error.
PcreCode CompilePcre(std::string_view pattern, uint32_t options, std::string* error);

// How many times `p` matches in `subject` (the file's first bytes; `file_size`
// is the whole file's, for offsets from the end): its matches that start in
// its offset's range, each after the end of the one before; one at most
// without kPcreGlobal. A match that exceeds the work bound counts as none.
uint32_t CountPcreMatches(const vdf::PcreSubsignature& p, const pcre2_real_code_8* code,
                          std::span<const uint8_t> subject, uint64_t file_size);

}  // namespace qze
