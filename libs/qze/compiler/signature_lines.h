// The published one-line text formats of signatures:
//   hash: <MD5, SHA-1 or SHA-256 in hex>:<file size or *>:<name>[:<level>]
//   body: <name>:<target>:<offset>:<hex pattern>[:<level>[:<level>]]
// Targets: the numbers 0 to 7 and 9 to 12 of vdf::Target, and boot (the
// 512-byte first sector of a disk or partition). Offsets of the
// pattern's first byte: * anywhere, n exactly, EOF-n counted back from the
// end, EP+n and EP-n from a PE program's entry point, Sx+n from the start of
// section x, SL+n of the last section, each with ,m for up to m bytes
// later; SEx anywhere in section x. Trailing levels name the engine
// generations a line was written for; they are checked as numbers here (the
// reader of the published databases leaves out lines of other levels).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/hex_pattern.h"
#include "compiler/source_set.h"

namespace qze::compiler {

// Each returns false with a message in *error for a line it cannot read.
// With `unsupported`, a well-formed body signature that the engine cannot
// check (a target or offset of the published format it does not know, a
// notation the matcher cannot express) sets it to what is missing instead.
bool ParseHashLine(std::string_view line, HashEntry* out, std::string* error);
bool ParseBodyLine(std::string_view line, BodyEntry* out, std::string* error, std::string* unsupported = nullptr);
// <size>:<digest>:<name>[:<level>], the hash of a PE section of that raw size.
bool ParseSectionHashLine(std::string_view line, HashEntry* out, std::string* error);
// A body signature from its four fields (a logical signature's
// subsignatures come as fields too).
// The most bytes by which the gaps of a pattern at any offset may vary
// together: beyond it the pattern is skipped as one the matcher cannot
// compile in reasonable time (counted by its kind). The matcher's compile
// time grows with it (about 0.05 s per 1,000 bytes); 10 KiB keeps every
// such pattern of the published collection (the widest varies by 9,050).
inline constexpr uint64_t kMaxFloatingGapBytes = 10240;

bool ParseBodyFields(std::string_view name, std::string_view target, std::string_view offset, std::string_view hex,
                     BodyEntry* out, std::string* error, std::string* unsupported, HexForm form = {});

// The fields of a line between the separators (empty ones included).
std::vector<std::string_view> SplitFields(std::string_view line, char separator = ':');

// The name a signature reports: 1 to 255 printable bytes.
bool IsValidDetectionName(std::string_view name);

}  // namespace qze::compiler
