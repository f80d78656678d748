// Archives that stand inside another file after other data (after an
// image, in a dropper, in a document): zip, ARJ, cabinet, 7z and rar found
// at any offset by their signatures. Each signature's header is checked as
// far as its format allows (a CRC where there is one, field ranges where
// not), so that plain data that happens to hold a signature's bytes is no
// archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/random_access_file.h"
#include "readers/format_table.h"

namespace qzpack {

// At most this many archives are found in one file, in its first
// kMaxEmbeddedSearchBytes.
inline constexpr size_t kMaxEmbeddedArchives = 16;
inline constexpr uint64_t kMaxEmbeddedSearchBytes = uint64_t{256} << 20;
// At most this many signatures' headers are checked in one file.
inline constexpr size_t kMaxEmbeddedHeaderChecks = 4096;

struct EmbeddedArchive {
  uint64_t begin = 0;
  uint64_t end = 0;         // the archive's end when its header gives it, else the file's
  std::string_view suffix;  // ".zip", ".arj", ".cab", ".7z", ".rar"
};

// The archive whose checked header starts at `at`, if one does.
std::optional<EmbeddedArchive> ArchiveAt(const qz::platform::RandomAccessFile& file, uint64_t size, uint64_t at);

// The archives embedded in the file from byte `from` on (1: after its
// first byte), in file order; the search goes on after each archive whose
// end is known (so that an archive's own members are not found again) and
// stops at one whose end is not. Adds the bytes it reads to *delivered.
std::vector<EmbeddedArchive> FindEmbeddedArchives(const qz::platform::RandomAccessFile& file, uint64_t size,
                                                  uint64_t from, uint64_t* delivered);

// Where `archive` ends: a zip's end record is looked for after its header;
// the file's size when neither it nor the header gives the end.
uint64_t ArchiveEnd(const qz::platform::RandomAccessFile& file, uint64_t size, const EmbeddedArchive& archive,
                    uint64_t* delivered);

// The state of kEmbeddedArchiveFamily over a file whose members another
// family, of format `opened`, has delivered: the archives that family has
// not read as its own (readers/embedded_archive_family.cc); null when there
// are none.
void* OpenEmbeddedAfter(const std::wstring& path, FormatSet formats, FormatId opened);

}  // namespace qzpack
