#include <fmt/printf.h>
#include <fmt/xchar.h>
#include <gtest/gtest.h>

#include <string>

#include "common/run_settings.h"
#include "common/temp_name.h"
#include "engine/engine.h"
#include "platform/process.h"
#include "unit/settings_guard.h"

namespace qz {
namespace {

TEST(VdfVersionText, BytesThirdSecondFirstFourthAndTheDateOfTheLanguage) {
  qze::VdfInfo info{};
  info.dwVdfVersion = 0x05060710;  // bytes 0x10, 0x07, 0x06, 0x05 from the lowest
  info.wVdfYear = 2008;
  info.bVdfMonth = 1;
  info.bVdfDay = 29;
  info.dwFup = 42;
  SettingsGuard settings;
  g_Settings.fGerman = false;
  EXPECT_EQ(VdfVersionText(info), L"VDF version: 6.7.16.5 - FUP(42), created 01/29/2008\r\n");
  g_Settings.fGerman = true;
  EXPECT_EQ(VdfVersionText(info), L"VDF-Version: 6.7.16.5 - FUP(42), vom 29.01.2008\r\n");
}

TEST(MakeTempName, NamesCountUpInADirectoryOfAnyLength) {
  std::wstring first = L"/tmp/";
  std::wstring second = L"/tmp/";
  ASSERT_EQ(MakeTempName(L"/tmp/", &first), 0);
  ASSERT_EQ(MakeTempName(L"/tmp/", &second), 0);
  // "QZ", the process id and the sequence number as at least four hex
  // digits each, ".QZ$"; the sequence counts up by one.
  const std::wstring pid = fmt::sprintf(L"%04x", platform::GetProcessId());
  ASSERT_EQ(first.rfind(L"/tmp/QZ" + pid, 0), 0u);
  ASSERT_EQ(first.substr(first.size() - 4), L".QZ$");
  const std::wstring seq = first.substr(7 + pid.size(), first.size() - 11 - pid.size());
  ASSERT_GE(seq.size(), 4u);
  EXPECT_EQ(second, fmt::sprintf(L"/tmp/QZ%s%04x.QZ$", pid, std::stoul(seq, nullptr, 16) + 1));
  // Only the part of the directory after its last '/' goes in front.
  std::wstring leaf;
  ASSERT_EQ(MakeTempName(L"/var/tmpdir", &leaf), 0);
  EXPECT_EQ(leaf.rfind(L"tmpdirQZ" + pid, 0), 0u);
  EXPECT_EQ(MakeTempName(L"no-slash", &leaf), 1);

  std::wstring buffer;
  EXPECT_EQ(MakeTempName(nullptr, nullptr), 1);
  EXPECT_EQ(MakeTempName(L"", &buffer), 1);
  EXPECT_EQ(buffer, L"");
  // Temporary directories longer than any fixed buffer still get their names.
  const std::wstring deep = L"/" + std::wstring(600, L'd') + L"/";
  std::wstring name = deep;
  ASSERT_EQ(MakeTempName(deep.c_str(), &name), 0);
  EXPECT_EQ(name.rfind(deep + L"QZ", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), L".QZ$");
}

}  // namespace
}  // namespace qz
