// The warning for definitions older than the age the user allows.
#include <chrono>
#include <cwchar>

#include "engine/engine.h"
#include "output/catalogue.h"
#include "output/writer.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace qz {
namespace {

// Days a set may age before the warning, unless VDF_MAX_AGE says otherwise.
constexpr long kDefaultMaxAgeDays = 7;

std::chrono::sys_days DayOf(int year, unsigned month, unsigned day) {
  return std::chrono::sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
}

}  // namespace

long VdfAgeDays(const qze::VdfInfo& info, const std::tm& today) {
  const auto created = DayOf(info.wVdfYear, info.bVdfMonth, info.bVdfDay);
  const auto now =
      DayOf(today.tm_year + 1900, static_cast<unsigned>(today.tm_mon + 1), static_cast<unsigned>(today.tm_mday));
  return static_cast<long>((now - created).count());
}

long VdfMaxAgeDays() {
  const auto value = platform::GetEnv("VDF_MAX_AGE");
  if (!value || value->empty()) return kDefaultMaxAgeDays;
  wchar_t* end = nullptr;
  const long days = std::wcstol(value->c_str(), &end, 10);
  return *end == L'\0' && days >= 0 ? days : kDefaultMaxAgeDays;
}

void WarnIfVdfOutdated(const qze::VdfInfo& info) {
  const long max_age = VdfMaxAgeDays();
  if (max_age == 0) return;
  const long age = VdfAgeDays(info, platform::LocalTimeNow());
  if (age > max_age) WriteLineF(MsgText(MSG_VDF_OUTDATED), age);
}

}  // namespace qz
