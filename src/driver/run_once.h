// The run-once state file of -once: the date of the last run in a line
// "lastrun=YYYYMMDD" of an 8-bit text file, QZCLS.INI in the home directory
// unless -if names another.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz {

// Refuses a second run on the same local calendar day: writes
// MSG_ONCE_ALREADY_RAN and ends the process with 102. A missing or
// unreadable state file, or a symbolic link under its name, lets the run go
// on.
void CheckRunOnce();

// Writes today's date as the last run, replacing the file's content in one
// step: a failed write leaves the file as it was; a symbolic link under the
// name is neither written through nor replaced. Failures are silent.
void RecordRunOnce();

// The value of the first line of `text` whose key is `key` (letter case
// ignored), or nothing. Comment lines ('#' first), empty lines and trailing
// characters up to code 32 are skipped; the key is the run of letters and
// digits after leading blanks, the one character after it is dropped, and the
// value starts after any blanks and '=' that follow.
std::optional<std::wstring> FindIniValue(std::string_view text, std::wstring_view key);

}  // namespace qz
