// Incremental updates of a published database (.cdiff): the text
//   ClamAV-Diff:VERSION:LENGTH:
// then LENGTH bytes of a gzip-compressed script, then ":" and the
// publisher's signature of it. The script turns the content of version
// VERSION - 1 into that of VERSION, one command a line:
//   OPEN file / CLOSE         edit one member (created when missing);
//   ADD text                  append a line to the open member;
//   DEL n text                delete line n, which begins with text;
//   XCHG n old new            replace line n, which begins with old;
//   MOVE src dst a atext b btext   move lines a..b of src to the end of dst;
//   UNLINK file               remove a member.
// Line numbers count the lines of the member as it was when opened.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/clamav_container.h"

namespace qze::compiler {

struct Cdiff {
  uint32_t version = 0;  // the version it makes
  std::string script;
  std::string dsig;  // the publisher's signature as written
};

// Limits on a script: its uncompressed size and its lines.
inline constexpr size_t kMaxScriptBytes = 64 << 20;
inline constexpr size_t kMaxScriptLines = 1 << 20;

// Reads a cdiff from its bytes: empty, or why it is refused.
std::string ReadCdiff(std::span<const uint8_t> bytes, Cdiff* cdiff);

// Runs `script` on `members` (all of it or nothing: on a failure the members
// are as they were). The members together stay within `max_unpacked`
// bytes. Empty, or why the script cannot run ("line N: ...").
std::string RunCdiffScript(std::string_view script, std::vector<ContainerMember>* members,
                           uint64_t max_unpacked = kMaxContainerBytes);

// Applies `cdiff` to the content of the version before it: runs its script,
// then takes the new header from the first line of the database's .info
// member, which must name the cdiff's version. All or nothing, as above.
std::string ApplyCdiff(const Cdiff& cdiff, ContainerHeader* header, std::vector<ContainerMember>* members,
                       uint64_t max_unpacked = kMaxContainerBytes);

}  // namespace qze::compiler
