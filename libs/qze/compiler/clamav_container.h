// The published database containers (.cvd, .cld): a 512-byte text header
//   ClamAV-VDB:build time:version:signatures:functionality level:MD5:
//   digital signature:builder:build time in seconds
// padded with blanks, then a tar archive, gzip-compressed or not, whose MD5
// the header gives. A container an updater wrote after applying patches
// (.cld) has "X" for the MD5 and the signature: nothing vouches for it.
// Whether the digital signature holds is container_signature.h's to say.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/source_set.h"

namespace qze::compiler {

struct ContainerHeader {
  std::string buildTime;     // as written, "22 Jun 2021 14-58 -0400"
  Date buildDate{};          // the day of build_time, as written
  int64_t buildSeconds = 0;  // build_time in seconds since 1970 (UTC)
  uint32_t version = 0;
  uint64_t signatures = 0;
  uint32_t level = 0;  // functionality level required
  std::string md5;     // lower-case hexadecimal, or "X"
  std::string dsig;    // the digital signature as written, or "X"
  std::string builder;

  // An updater's container: no MD5, no signature.
  bool Unsigned() const { return md5 == "X"; }
};

struct ContainerMember {
  std::string name;
  std::string content;
};

// Limits on what a container may unpack to. Members are held whole (a
// cdiff edits them by line number), so a small container of a gigabyte of
// newlines would cost that memory and seconds of reading: past
// kContainerRatioFrom, a container may unpack to kMaxContainerRatio times
// its size (published ones unpack to 2 to 4 times theirs).
inline constexpr size_t kMaxContainerMembers = 10000;
inline constexpr uint64_t kMaxContainerBytes = uint64_t{4} << 30;
inline constexpr uint64_t kContainerRatioFrom = uint64_t{64} << 20;
inline constexpr uint64_t kMaxContainerRatio = 100;

// Whether a lower-case extension is a container's: cvd as published, cld
// and cud as updaters and private builders write them.
bool IsContainerExtension(std::string_view extension);

// The MD5 of `bytes` in lower-case hexadecimal, as the header and the
// ignore lists spell it.
std::string HexMd5(std::span<const uint8_t> bytes);

// Reads the 512-byte header alone (what a range request brings): empty, or
// why it is not one.
std::string ReadContainerHeader(std::span<const uint8_t> bytes, ContainerHeader* header);

// Reads a container from its bytes: empty, or why it is refused (a header
// that is not one, an MD5 that does not match, an archive that is not a
// tar or ends early, members beyond the limits). An unsigned header's
// content is read unchecked.
// `max_unpacked` bounds the bytes of all members together.
std::string ReadContainer(std::span<const uint8_t> bytes, ContainerHeader* header,
                          std::vector<ContainerMember>* members, uint64_t max_unpacked = kMaxContainerBytes);

// Reads the members of a tar archive, gzip-compressed or not, within the
// same limits (the ratio's measured against the size of `tar`).
std::string ReadTarMembers(std::span<const uint8_t> tar, std::vector<ContainerMember>* members,
                           uint64_t max_unpacked = kMaxContainerBytes);

// The header line of a container as a cdiff's info file carries it, parsed
// the same way ("ClamAV-VDB:time:version:count:level:X:X:builder:seconds").
std::string ParseContainerHeaderLine(std::string_view line, ContainerHeader* header);

}  // namespace qze::compiler
