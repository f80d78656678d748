// The one interface behind which every container format is read: a family
// bids on a file's first bytes, opens a file whose content it recognises,
// delivers its members one after the other and writes the current member's
// content into a sink. The families are those of readers/registry.def.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "readers/format_table.h"
#include "readers/member_sink.h"

namespace qzpack {

struct MemberInfo {
  std::string name;         // as stored
  uint32_t attributes = 0;  // kMember* bits
  int64_t size = -1;        // as stated; -1 unknown
  int64_t packedSize = -1;
};

// How well a family reads a file, judged from its first bytes (up to
// kBidHeadBytes of them). kBidNone when the family cannot read it.
// Invariant: a family bids kBidNone only on a file its open refuses (the
// fuzz targets hold every family to it), so the bids leave out no reader. The
// families are asked to open a file best bid first; one that declines
// passes it on to the next. A family bids higher the more specific its
// evidence, and above another family that could read the same file as
// something less whole (README.md, "How a file is read").
using Bid = int;
inline constexpr Bid kBidNone = 0;
inline constexpr size_t kBidHeadBytes = 8192;

struct ReaderFamily {
  const char* name;
  Bid (*bid)(std::string_view head);
  // Opens `path` when its content is an archive of one of `formats`: the
  // family's state, with *format set; null when it is none.
  void* (*open)(const std::wstring& path, FormatSet formats, FormatId* format);
  // 1 with the next member in *member, 0 at the end, -1 when the archive
  // cannot be read on (its walk ends).
  int (*next)(void* state, MemberInfo* member);
  // Writes the current member into the sink: a kExtract* code.
  int32_t (*extract)(void* state, MemberSink* sink);
  // The bytes read from the archive file so far (the ratio limit's input).
  const uint64_t* (*inputCounter)(void* state);
  // True when passing over the rest of a member costs decompressing it
  // (members inside a compressed stream, solid archives).
  bool (*skipCostsWork)(void* state);
  // The last failure in words; empty when none.
  std::string (*lastError)(void* state);
  void (*close)(void* state);
  // Whether `open` would take a file of exactly these bytes, judged in
  // memory; null for a family whose bid alone must decide (a bid is then a
  // maybe).
  bool (*opensBytes)(std::string_view bytes, FormatSet formats);
};

// The entries most families share, for a state of type State: its input
// counter is State::delivered, passing over a member costs nothing, its
// last failure is State::error, and closing deletes it.
namespace shared_entries {
template <class State>
const uint64_t* Delivered(void* state) {
  return &static_cast<State*>(state)->delivered;
}
inline bool SkipIsFree(void*) { return false; }
template <class State>
std::string Error(void* state) {
  return static_cast<State*>(state)->error;
}
template <class State>
void Delete(void* state) {
  delete static_cast<State*>(state);
}
}  // namespace shared_entries

// A family of the shared entries, with its own where it names them.
template <class State, bool (*kSkipCostsWork)(void*) = shared_entries::SkipIsFree,
          std::string (*kLastError)(void*) = shared_entries::Error<State>>
constexpr ReaderFamily FamilyOf(const char* name, Bid (*bid)(std::string_view),
                                void* (*open)(const std::wstring&, FormatSet, FormatId*),
                                int (*next)(void*, MemberInfo*), int32_t (*extract)(void*, MemberSink*)) {
  return {name,           bid,        open,
          next,           extract,    shared_entries::Delivered<State>,
          kSkipCostsWork, kLastError, shared_entries::Delete<State>,
          nullptr};
}

// The family with a judge of bytes in memory, for a family that bids on
// every file.
constexpr ReaderFamily WithBytesProbe(ReaderFamily family, bool (*opensBytes)(std::string_view, FormatSet)) {
  family.opensBytes = opensBytes;
  return family;
}

#define QZPACK_FAMILY(symbol, fuzzTarget) extern const ReaderFamily symbol;
#include "readers/registry.def"

// Every family of the registry.
inline constexpr const ReaderFamily* kReaderFamilies[] = {
#define QZPACK_FAMILY(symbol, fuzzTarget) &symbol,
#include "readers/registry.def"
};

}  // namespace qzpack
