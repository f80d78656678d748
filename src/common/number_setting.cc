#include "common/number_setting.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/process.h"
#include "platform/text_encoding.h"

namespace qz {

uint64_t NumberSetting(const char* name, uint64_t fallback, uint64_t largest) {
  const auto text = platform::GetEnv(name);
  if (!text) return fallback;
  const std::string digits = platform::EncodeName(*text);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0) return fallback;
  return std::min(value, largest);
}

}  // namespace qz
