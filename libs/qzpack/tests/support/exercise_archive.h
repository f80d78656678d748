// One whole walk of a file as the program makes it, for fuzz targets and
// tests: open with every format of the library (or those of `formats`, read
// by one family when `family` names it), deliver every member, extract each
// regular one into `scratchDir` and remove it again (every second one into
// memory instead, as the program's workers do), close.
#pragma once

#include <cstdint>
#include <string>

#include "readers/format_table.h"
#include "readers/reader_family.h"

namespace qzpack {

struct ExerciseResult {
  bool opened = false;
  uint32_t members = 0;    // delivered by the find calls
  uint32_t extracted = 0;  // written completely
  uint32_t failed = 0;     // extraction answered a failure
};

inline constexpr FormatSet kAllFormats = ~FormatSet{0};

ExerciseResult ExerciseArchive(const std::wstring& path, const std::wstring& scratchDir,
                               FormatSet formats = kAllFormats, const ReaderFamily* family = nullptr);

}  // namespace qzpack
