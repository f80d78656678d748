#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/scan_ahead.h"

namespace qz {
namespace {

TEST(ScanWorkerCount, TheSettingFixesItElseTheProcessorsUpToSixteen) {
  const struct {
    std::optional<std::wstring> setting;
    unsigned processors;
    unsigned workers;
  } cases[] = {
      {std::nullopt, 1, 1}, {std::nullopt, 8, 8}, {std::nullopt, 64, 16}, {L"1", 32, 1},
      {L"3", 1, 3},         {L"16", 4, 16},       {L"17", 4, 4},          {L"0", 4, 4},
      {L"", 4, 4},          {L"-2", 4, 4},        {L"4x", 6, 6},          {L"999999999999", 6, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScanWorkerCount(c.setting, c.processors), c.workers)
        << (c.setting ? std::string(c.setting->begin(), c.setting->end()) : "unset") << " " << c.processors;
  }
}

}  // namespace
}  // namespace qz
