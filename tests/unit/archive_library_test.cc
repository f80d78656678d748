#include "archive/archive_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/extension_list.h"
#include "common/run_settings.h"

namespace qz {
namespace {

TEST(NextExtensionToken, TextBeforeTheFirstSemicolonOrTheWholeText) {
  EXPECT_FALSE(NextExtensionToken(nullptr));
  EXPECT_FALSE(NextExtensionToken(""));
  EXPECT_EQ(NextExtensionToken(".zip;.jar"), L".zip");
  EXPECT_EQ(NextExtensionToken(";.jar"), L"");
  EXPECT_EQ(NextExtensionToken(".7z"), L".7z");
  EXPECT_EQ(NextExtensionToken(".r\xc3\xa4r;x"), L".r\u00e4r");
}

// A library table whose supported list is made by the test, recording what
// the program hands to the use list.
std::vector<qzpack::SupportedFormatEntry> g_FakeList;
std::vector<uint32_t> g_UsedFormats;
int32_t g_InitResult = 0;

int32_t FakeInit(uint32_t, qzpack::SupportedFormatEntry** list) {
  *list = g_FakeList.empty() ? nullptr : g_FakeList.data();
  return g_InitResult;
}
int32_t FakeDone(uint32_t, qzpack::SupportedFormatEntry** list) {
  *list = nullptr;
  return 0;
}
int32_t FakeAdd(uint32_t, const qzpack::SupportedFormatEntry* format, void** useList) {
  g_UsedFormats.push_back(format->dwFormatId);
  *useList = &g_UsedFormats;
  return 0;
}

void MakeFakeList(const std::vector<const char*>& extensions) {
  g_FakeList.assign(extensions.size(), qzpack::SupportedFormatEntry{});
  for (size_t i = 0; i < extensions.size(); ++i) {
    g_FakeList[i].pNext = i + 1 < extensions.size() ? &g_FakeList[i + 1] : nullptr;
    g_FakeList[i].dwFormatId = static_cast<uint32_t>(i + 1);
    std::strncpy(g_FakeList[i].szExtensions, extensions[i], sizeof g_FakeList[i].szExtensions - 1);
  }
}

TEST(RegisterArchiveFormats, EveryFormatIsUsedAndUncoveredExtensionsJoinTheList) {
  ArchiveApi api{};
  api.ArchiveInitSupportedList = FakeInit;
  api.ArchiveDoneSupportedList = FakeDone;
  api.ArchiveAddElementToUseList = FakeAdd;
  void* useList = nullptr;
  EXPECT_EQ(RegisterArchiveFormats(nullptr, &useList), 1);
  EXPECT_EQ(RegisterArchiveFormats(&api, nullptr), 1);

  g_Settings = RunSettings();
  g_Settings.fAllFiles = false;
  ExtensionList = {L"DO?"};
  MakeFakeList({".zip;.jar", ".doc;;.DOT;.Zip", ".??_", ""});
  g_UsedFormats.clear();
  g_InitResult = 0;
  EXPECT_EQ(RegisterArchiveFormats(&api, &useList), 0);
  EXPECT_EQ(g_UsedFormats, (std::vector<uint32_t>{1, 2, 3, 4}));
  // .doc and .DOT are covered by DO?, .Zip by zip; the empty token adds nothing.
  EXPECT_EQ(ExtensionList, (std::vector<std::wstring>{L"DO?", L"zip", L"jar", L"??_"}));

  // With every file selected nothing is added, but every format is used.
  g_Settings.fAllFiles = true;
  ExtensionList.clear();
  g_UsedFormats.clear();
  EXPECT_EQ(RegisterArchiveFormats(&api, &useList), 0);
  EXPECT_TRUE(ExtensionList.empty());
  EXPECT_EQ(g_UsedFormats.size(), 4u);

  // A refused list adds nothing.
  g_Settings.fAllFiles = false;
  g_UsedFormats.clear();
  g_InitResult = 1;
  EXPECT_EQ(RegisterArchiveFormats(&api, &useList), 1);
  EXPECT_TRUE(g_UsedFormats.empty());
  EXPECT_TRUE(ExtensionList.empty());
  g_Settings = RunSettings();
}

TEST(PackLibraryVersion, OneBytePerPartAndLargePartsOverlap) {
  EXPECT_EQ(PackLibraryVersion(1, 2, 3, 4), 0x01020304u);
  EXPECT_EQ(PackLibraryVersion(0, 0, 0, 0), 0u);
  EXPECT_EQ(PackLibraryVersion(1, 0, 0, 0x1FF), 0x010001FFu);  // build 511 spills into the release byte
}

}  // namespace
}  // namespace qz
