// What the header of a program declares about the file, read from the
// file's first bytes: the DOS (MZ) header, the PE headers behind it, or the
// ELF magic. Pure: it reads only the bytes it is given.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qze {

enum class ExecutableKind : uint8_t {
  kNone,  // no program header
  kDos,   // an MZ header without a valid newer header behind it
  kNew,   // an MZ header leading to an NE, LE or LX header
  kPe,    // an MZ header leading to a PE header
  kElf,
};

struct PeSection {
  std::array<char, 8> name{};  // NUL-padded, not always terminated
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
};

struct ExecutableHeader {
  ExecutableKind kind = ExecutableKind::kNone;
  // The header is there but no loader could take it: an MZ file too short
  // for its own header, DOS fields that contradict each other, a PE header
  // with an unknown optional-header kind, or an MZ header that announces a
  // Windows program while its new-header offset is missing or out of range.
  bool badHeader = false;
  // The file ends before data that its headers declare.
  bool shortFile = false;
  // The entry point lies outside the image the headers declare.
  bool badStart = false;
  // PE only; empty when the section table is not within the bytes given.
  std::vector<PeSection> sections;
  uint32_t peHeadersEnd = 0;  // file offset after the section table
  uint32_t entryPoint = 0;    // PE: the entry point's address relative to the image
};

// Reads the headers from `head` (the file's first bytes, as many as were
// read) of a file of `file_size` bytes. What lies beyond `head` is not
// judged: a header that points past it leaves the verdicts false.
ExecutableHeader ReadExecutableHeader(std::span<const uint8_t> head, uint64_t file_size);

}  // namespace qze
