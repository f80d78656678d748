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
// kBidHeadBytes of them). kBidNone when the family cannot read it. The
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
};

// The entries a family's state of type State shares with most: its input
// counter is State::delivered, its last failure State::error (none for a
// State without one, whose family sets its own), passing over a member
// costs nothing, and closing deletes it.
template <class State>
constexpr ReaderFamily FamilyOf(const char* name, Bid (*bid)(std::string_view),
                                void* (*open)(const std::wstring&, FormatSet, FormatId*),
                                int (*next)(void*, MemberInfo*), int32_t (*extract)(void*, MemberSink*)) {
  return {name,
          bid,
          open,
          next,
          extract,
          [](void* state) -> const uint64_t* { return &static_cast<State*>(state)->delivered; },
          [](void*) { return false; },
          [](void* state) -> std::string {
            if constexpr (requires(State* s) { s->error; }) return static_cast<State*>(state)->error;
            return {};
          },
          [](void* state) { delete static_cast<State*>(state); }};
}

#define QZPACK_FAMILY(symbol, fuzzTarget) extern const ReaderFamily symbol;
#include "readers/registry.def"

// Every family of the registry.
inline constexpr const ReaderFamily* kReaderFamilies[] = {
#define QZPACK_FAMILY(symbol, fuzzTarget) &symbol,
#include "readers/registry.def"
};

}  // namespace qzpack
