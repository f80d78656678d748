// Wall-clock time and the local calendar.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace qz::platform {

// Seconds since the epoch.
int64_t WallClockSeconds();
// Milliseconds of a clock that never goes back, for deadlines.
int64_t MonotonicMilliseconds();

// The current local date and time, broken down.
std::tm LocalTimeNow();

// `time` formatted with a strftime-style format (%d %m %y %Y %H %M %S ...).
// Empty when the result would be longer than `maxChars`.
std::wstring FormatTime(const std::tm& time, const wchar_t* format, size_t maxChars);

}  // namespace qz::platform
