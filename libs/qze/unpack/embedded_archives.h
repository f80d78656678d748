// Zip archives that stand inside an unpacked program image. A program that
// carries its payload as a zip (a dropper, a self-extractor) holds it in
// memory once it is unpacked; the archive library opens only files, so the
// engine reads the members of such a zip itself, with libarchive, and each
// is scanned as an object of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace qze {

// At most this many zips are read from one image, and this many members in all.
inline constexpr int kMaxEmbeddedArchives = 4;
inline constexpr int kMaxEmbeddedMembers = 16;

// Receives a member's data; returns true to end the reading.
using MemberReceiver = std::function<bool(std::span<const uint8_t> data)>;

// Reads the zips in `bytes` (found by their local file headers, "PK\3\4")
// and hands over each member's data, within `budget` bytes unpacked in all:
// the member that would exceed it ends the reading. True when `receive`
// ended it.
bool ReadEmbeddedZipMembers(std::span<const uint8_t> bytes, uint64_t budget, const MemberReceiver& receive);

}  // namespace qze
