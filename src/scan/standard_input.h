// The path argument "-": the data of standard input, spooled to a private
// temporary file and scanned as one file named "stdin" in every line.
#pragma once

#include <cstdint>

#include "scan/walk_context.h"

namespace qz {

// The name standard input has on the console and in the reports.
inline constexpr wchar_t kStandardInputName[] = L"stdin";

// The most that is spooled by default (QZCLS_STDIN_MAX sets another number
// of bytes): what lies beyond is not scanned and leaves the run incomplete.
inline constexpr uint64_t kDefaultStandardInputLimit = uint64_t{4} << 30;

// The limit of the run: QZCLS_STDIN_MAX when it is a number from 1 up,
// otherwise kDefaultStandardInputLimit.
uint64_t StandardInputLimit();

// Spools standard input and scans it (archives and all) as the walk scans a
// named file; the spooled copy is removed afterwards. Nothing done to a file
// with a finding reaches it: no repair, rename, delete or quarantine.
void ScanStandardInput(const WalkContext& walk);

}  // namespace qz
