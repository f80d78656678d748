// The one interface behind which every container format is read: a family
// opens a file whose content it recognises, delivers its members one after
// the other and writes the current member's content into a sink. The
// families are tried in the order of kReaderFamilies; the first that
// recognises the file reads it.
#pragma once

#include <cstdint>
#include <string>

#include "readers/format_table.h"
#include "readers/member_sink.h"

namespace qzpack {

struct MemberInfo {
  std::string name;         // as stored
  uint32_t attributes = 0;  // kMember* bits
  int64_t size = -1;        // as stated; -1 unknown
  int64_t packedSize = -1;
};

struct ReaderFamily {
  const char* name;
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

extern const ReaderFamily kLibarchiveFamily;
extern const ReaderFamily kMspackFamily;
extern const ReaderFamily kMailFamily;
extern const ReaderFamily kOle2Family;
extern const ReaderFamily kPdfFamily;
extern const ReaderFamily kRtfFamily;
extern const ReaderFamily kHtmlFamily;
extern const ReaderFamily kTnefFamily;
extern const ReaderFamily kBinHexFamily;
extern const ReaderFamily kSisFamily;
extern const ReaderFamily kArjFamily;
extern const ReaderFamily kZipMethodsFamily;
extern const ReaderFamily kNsisFamily;
extern const ReaderFamily kAutoItFamily;
extern const ReaderFamily kIsSetupFamily;
extern const ReaderFamily kIsCabinetFamily;

}  // namespace qzpack
