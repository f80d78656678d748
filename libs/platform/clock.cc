#include "platform/clock.h"

#include <time.h>

#include <cwchar>
#include <vector>

namespace qz::platform {

int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::wstring FormatTime(const std::tm& time, const wchar_t* format, size_t maxChars) {
  std::vector<wchar_t> buffer(maxChars + 1);
  const size_t length = std::wcsftime(buffer.data(), buffer.size(), format, &time);
  return std::wstring(buffer.data(), length);
}

}  // namespace qz::platform
