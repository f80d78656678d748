#include <dlfcn.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "categories/category_table.h"
#include "categories/prefix_functions.h"
#include "categories/sel_list.h"

namespace qz {
namespace {

struct Described {
  int32_t rc;
  std::wstring prefix, display, description, suffix;
  uint32_t flags;
};

Described Describe(const wchar_t* name, uint16_t variant, uint32_t options = 0) {
  wchar_t prefix[kPrefixChars], display[kDisplayNameChars], suffix[kSuffixChars];
  wchar_t description[kPrefixDescriptionChars];
  uint32_t flags = 0xdead;
  int32_t rc = GetPrefixEx(name, variant, options, prefix, display, description, suffix, &flags);
  return {rc, prefix, display, description, suffix, flags};
}

TEST(CategoryTable, ShapeAndEndRow) {
  EXPECT_STREQ(CategoryTable[0].pszKey, L"nv");
  const CategoryEntry& end = CategoryTable[90];
  EXPECT_TRUE(IsEndRow(end));
  EXPECT_STREQ(end.pszLongName, L"@@@END@@@");
  EXPECT_STREQ(end.pszCodeText, L"@@@END@@@");
  EXPECT_STREQ(end.pszPatternText, L"@@@END@@@");
  EXPECT_STREQ(end.pszShortName, L"@@@END@@@");
  EXPECT_EQ(end.pszDescription, nullptr);
  EXPECT_EQ(end.nCategory, -1);
  for (size_t i = 0; i < 90; ++i) {
    const CategoryEntry& row = CategoryTable[i];
    EXPECT_FALSE(IsEndRow(row)) << i;
    EXPECT_GE(row.nCategory, 0);
    EXPECT_LT(row.nCategory, 19);
    bool selectable = row.nSelection != 0;
    EXPECT_EQ(row.pszShortName != nullptr, selectable) << i;
    EXPECT_EQ(row.pszDescription != nullptr, selectable) << i;
  }
  EXPECT_STREQ(CategoryNames[0], L"virus");
  EXPECT_STREQ(CategoryNames[18], L"phishing");
}

TEST(CategoryTable, OddCharactersOfTheDescriptionsAreKept) {
  std::wstring adspy = CategoryTable[3].pszDescription;
  EXPECT_NE(adspy.find(L"user\u00B4s consent"), std::wstring::npos);
  EXPECT_NE(std::wstring(CategoryTable[19].pszDescription).find(L"huge  costs"), std::wstring::npos);
  EXPECT_STREQ(CategoryTable[24].pszDescription, L"It concerns a game that causes no damage on your computer .");
}

TEST(GetPrefix, Examples) {
  struct Case {
    const wchar_t* name;
    uint16_t variant;
    uint32_t options;
    const wchar_t *prefix, *display, *description, *suffix;
    uint32_t flags;
  };
  const Case cases[] = {
      {L"ADSPY/Foo.A", 0, 0, L"ADSPY", L"ADSPY/Foo.A",
       L"Contains detection pattern of the Ad- or Spyware ADSPY/Foo.A", L"", 0x01},
      {L"W32/Name.B@mm", 0, 0, L"W32", L"W32/Name.B", L"Contains detection pattern of the Windows virus W32/Name.B",
       L"@MM", 0x41},
      {L"W32/X@rscm", 1, 0, L"W32", L"W32/X", L"Contains code of the Windows virus W32/X", L"@RSCM", 0xF1},
      {L"Plain-Test-Name", 0, 0, L"nv", L"Plain-Test-Name",
       L"Contains detection pattern of the Plain-Test-Name virus", L"", 0},
      {L"Plain-Test-Name", 3, 0, L"nv", L"Plain-Test-Name", L"Contains code of the Plain-Test-Name virus", L"", 0},
      // Names of the published collections: the default row, and for
      // potentially unwanted programs the selectable row of their category.
      {L"Win.Trojan.Agent-123456", 0, 0, L"nv", L"Win.Trojan.Agent-123456",
       L"Contains detection pattern of the Win.Trojan.Agent-123456 virus", L"", 0},
      {L"PUA.Win.Tool.Netcat-1", 0, 0, L"APPL", L"PUA.Win.Tool.Netcat-1",
       L"Contains detection pattern of the application PUA.Win.Tool.Netcat-1", L"", 0},
      {L"pua.Andr.Adware.Foo-2", 0, 0, L"ADSPY", L"pua.Andr.Adware.Foo-2",
       L"Contains detection pattern of the Ad- or Spyware pua.Andr.Adware.Foo-2", L"", 0},
      {L"PUA.Win.Packer.Upx-3", 0, 0, L"PCK", L"PUA.Win.Packer.Upx-3",
       L"File has been compressed with an unusual runtime compression tool (PUA.Win.Packer.Upx-3). Please verify "
       L"the origin of the file",
       L"", 0},
      {L"PUA", 0, 0, L"nv", L"PUA", L"Contains detection pattern of the PUA virus", L"", 0},
      {L"HEUR-DBLEXT/Foo", 0, 0, L"HEUR-DBLEXT", L"HEUR-DBLEXT/Foo", L"Contains suspicious code HEUR-DBLEXT/Foo",
       L"", 0x03},
      {L"w32/foo", 0, 0, L"W32", L"W32/foo", L"Contains detection pattern of the Windows virus W32/foo", L"", 0x01},
      {L"nv/foo", 0, 0, L"NV", L"NV/foo", L"Contains detection pattern of the NV/foo virus", L"", 0x01},
      {L"TR/Foo", 7, 0, L"TR", L"TR/Foo", L"Is the Trojan horse TR/Foo", L"", 0x01},  // code WAMM
      {L"WM/Foo", 0, 0, L"WM", L"WM/Foo", L"Contains code of the Word macro virus WM/Foo", L"",
       0x01},  // pattern WAMM
      {L"ADSPY/Foo.A", 0, 1, L"ADSPY", L"Adware-Spyware/Foo.A",
       L"Contains detection pattern of the Ad- or Spyware Adware-Spyware/Foo.A", L"", 0x01},
      {L"HEUR-DBLEXT/x", 0, 1, L"HEUR-DBLEXT", L"Heuristic.x", L"Contains suspicious code Heuristic.x", L"", 0x03},
      {L"HEUR-DBLEXT/", 0, 1, L"HEUR-DBLEXT", L"Heuristic", L"Contains suspicious code Heuristic", L"", 0x03},
      {L"DOS/x", 0, 1, L"DOS", L"DOS/x", L"Contains detection pattern of the DOS virus DOS/x", L"", 0x01},
      {L"XYZ-Q/x", 0, 0, L"XYZ-Q", L"XYZ-Q/x", L"Contains detection pattern of the XYZ-Q/x virus", L"", 0x03},
  };
  for (const Case& c : cases) {
    Described d = Describe(c.name, c.variant, c.options);
    EXPECT_EQ(d.rc, 0) << c.name;
    EXPECT_EQ(d.prefix, c.prefix) << c.name;
    EXPECT_EQ(d.display, c.display) << c.name;
    EXPECT_EQ(d.description, c.description) << c.name;
    EXPECT_EQ(d.suffix, c.suffix) << c.name;
    EXPECT_EQ(d.flags, c.flags) << c.name;
  }
  wchar_t prefix[64], display[64], description[256];
  uint32_t flags = 7;
  ASSERT_EQ(GetPrefix(L"W32/Name.B@mm", 0, prefix, display, description, &flags), 0);
  EXPECT_STREQ(display, L"W32/Name.B");
  EXPECT_EQ(flags, 0x41u);
}

TEST(GetPrefix, NullAndEmptyArguments) {
  wchar_t p[64], d[64], s[256];
  uint32_t f = 0;
  EXPECT_EQ(GetPrefixEx(nullptr, 0, 0, p, d, s, nullptr, &f), -1);
  EXPECT_EQ(GetPrefixEx(L"", 0, 0, p, d, s, nullptr, &f), -1);
  EXPECT_EQ(GetPrefixEx(L"W32/x", 0, 0, nullptr, d, s, nullptr, &f), -1);
  EXPECT_EQ(GetPrefixEx(L"W32/x", 0, 0, p, nullptr, s, nullptr, &f), -1);
  EXPECT_EQ(GetPrefixEx(L"W32/x", 0, 0, p, d, nullptr, nullptr, &f), -1);
  EXPECT_EQ(GetPrefixEx(L"W32/x", 0, 0, p, d, s, nullptr, nullptr), -1);
  EXPECT_EQ(GetPrefix(L"W32/x", 0, p, d, s, &f), 0);
}

TEST(GetPrefix, LongNamesAreCutAndTerminated) {
  std::wstring name = L"W32/" + std::wstring(100, L'a');
  Described d = Describe(name.c_str(), 0);
  EXPECT_EQ(d.display, name.substr(0, 63));                           // the name copy holds 63 characters
  std::wstring long_name = L"PCK/" + std::wstring(58, L'b') + L"@c";  // 64 characters
  d = Describe(long_name.c_str(), 0, 1);
  EXPECT_EQ(d.display, L"Packer/" + std::wstring(58, L'b').substr(0, 56));
  EXPECT_EQ(d.suffix, L"@");  // the "c" lies past the 63 characters
  EXPECT_EQ(d.flags, 0x01u);
  EXPECT_EQ(d.description, L"File has been compressed with an unusual runtime compression tool (" + d.display +
                               L"). Please verify the origin of the file");
}

TEST(SelList, OrderAndDefaults) {
  SelListEntry* list = nullptr;
  ASSERT_EQ(GetSelList(&list), 0);
  std::vector<std::pair<std::wstring, int32_t>> got;
  for (SelListEntry* n = list; n != nullptr; n = n->pNext) got.emplace_back(n->szKey, n->fActive);
  const std::vector<std::pair<std::wstring, int32_t>> want = {
      {L"ADSPY", 1},     {L"APPL", 0}, {L"BDC", 1}, {L"DIAL", 1},  {L"GAME", 0},
      {L"HIDDENEXT", 1}, {L"JOKE", 0}, {L"PCK", 0}, {L"PHISH", 1}, {L"SPR", 0}};
  EXPECT_EQ(got, want);
  EXPECT_STREQ(list->szShortName, L"Adware/Spyware");
  EXPECT_STREQ(list->szDescription, CategoryTable[3].pszDescription);
  EXPECT_EQ(GetSelList(&list), 0);  // frees the old list first
  EXPECT_STREQ(list->szKey, L"ADSPY");
  EXPECT_EQ(FreeSelList(&list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(FreeSelList(&list), 0);
}

TEST(SelList, FailedAllocationLeavesAnEmptyList) {
  static int calls;
  static int fail_at;
  for (fail_at = 1; fail_at <= 10; ++fail_at) {
    calls = 0;
    SelListEntry* list = nullptr;
    auto allocate = [](size_t n, size_t size) -> void* {
      return ++calls == fail_at ? nullptr : std::calloc(n, size);
    };
    EXPECT_EQ(GetSelListWith(&list, allocate), -1) << fail_at;
    EXPECT_EQ(list, nullptr);
  }
}

TEST(SelList, IsPrefixActiveAndSetPrefixActive) {
  SelListEntry* list = nullptr;
  ASSERT_EQ(GetSelList(&list), 0);
  const std::pair<const wchar_t*, int32_t> cases[] = {{L"ADSPY", 1}, {L"adspy", 1}, {L"DIAL", 1},
                                                      {L"APPL", 0},  {L"JOKE", 0},  {L"W32", 1},
                                                      {L"TR", 1},    {L"XYZ", 1},   {L"HEUR-DBLEXT", 1}};
  for (const auto& [prefix, active] : cases) EXPECT_EQ(IsPrefixActive(list, prefix), active) << prefix;
  SelListEntry* node = SetPrefixActive(list, L"joke", 1);
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->szKey, L"JOKE");
  EXPECT_EQ(IsPrefixActive(list, L"JOKE"), 1);
  EXPECT_EQ(SetPrefixActive(list, L"W32", 0), nullptr);
  FreeSelList(&list);
  // Without a list the table decides: only switched-off rows are not reported.
  EXPECT_EQ(IsPrefixActive(nullptr, L"APPL"), 1);
  ASSERT_EQ(SetPrefixSelectionFlag(L"APPL", 255), 0);
  EXPECT_EQ(IsPrefixActive(nullptr, L"appl"), 0);
  ASSERT_EQ(SetPrefixSelectionFlag(L"APPL", 2), 0);  // restores the default
}

TEST(SelList, SetPrefixSelectionFlag) {
  EXPECT_EQ(SetPrefixSelectionFlag(L"W32", 255), -1);
  EXPECT_EQ(SetPrefixSelectionFlag(nullptr, 1), -1);
  EXPECT_EQ(SetPrefixSelectionFlag(L"XYZ", 1), -1);
  ASSERT_EQ(SetPrefixSelectionFlag(L"appl", 1), 0);
  SelListEntry* list = nullptr;
  ASSERT_EQ(GetSelList(&list), 0);
  EXPECT_EQ(IsPrefixActive(list, L"APPL"), 1);
  FreeSelList(&list);
  ASSERT_EQ(SetPrefixSelectionFlag(L"APPL", 2), 0);
}

TEST(Prefix, CategoryAndHeuristic) {
  EXPECT_STREQ(GetPrefixCategory(L"TR"), L"trojan");
  EXPECT_STREQ(GetPrefixCategory(L"RKIT"), L"trojan");
  EXPECT_STREQ(GetPrefixCategory(L"KIT"), L"constructor");
  EXPECT_STREQ(GetPrefixCategory(L"adspy"), L"adware");
  EXPECT_EQ(GetPrefixCategory(L"XYZ"), nullptr);
  EXPECT_EQ(GetPrefixCategory(L"@@@END@@@"), nullptr);
  EXPECT_EQ(GetPrefixCategory(nullptr), nullptr);
  for (const wchar_t* p : {L"HEURISTIC", L"heur", L"Heur-DblExt", L"PCK"}) {
    EXPECT_EQ(IsPrefixHeuristic(p), 1) << p;
  }
  for (const wchar_t* p : {L"GEN", L"HEUR-X", L"", static_cast<const wchar_t*>(nullptr)}) {
    EXPECT_EQ(IsPrefixHeuristic(p), 0);
  }
}

TEST(Prefix, QuarantineText) {
  wchar_t text[64];
  ASSERT_EQ(SetPrefixQua(L"W32/Foo", 1, text), 0);
  EXPECT_STREQ(text, L"W32/Foo|1");
  std::wstring long_name(63, L'n');
  ASSERT_EQ(SetPrefixQua(long_name.c_str(), 65535, text), 0);
  EXPECT_EQ(std::wstring(text), long_name);

  wchar_t p[64], d[64], s[256];
  uint32_t f = 0;
  ASSERT_EQ(GetPrefixQua(L"W32/Foo|1", p, d, s, &f), 0);
  EXPECT_STREQ(s, L"Contains code of the Windows virus W32/Foo");
  EXPECT_EQ(f, 0x01u);
  ASSERT_EQ(GetPrefixQua(L"W32/Foo|12", p, d, s, &f), 0);
  EXPECT_STREQ(s, L"Contains code of the Windows virus W32/Foo");
  ASSERT_EQ(GetPrefixQua(L"W32/Foo|0", p, d, s, &f), 0);
  EXPECT_STREQ(s, L"Contains detection pattern of the Windows virus W32/Foo");
  ASSERT_EQ(GetPrefixQua(L"a|b/c|0", p, d, s, &f), 0);  // the last "|" counts
  EXPECT_STREQ(d, L"A|B/c");
  EXPECT_EQ(GetPrefixQua(L"W32/Foo|x", p, d, s, &f), 1);
  EXPECT_EQ(GetPrefixQua(L"W32/Foo|", p, d, s, &f), 1);
  EXPECT_EQ(GetPrefixQua(L"W32/Foo", p, d, s, &f), 1);
  EXPECT_EQ(GetPrefixQua(nullptr, p, d, s, &f), 1);
  EXPECT_EQ(GetPrefixQua(L"|1", p, d, s, &f), -1);  // GetPrefix of an empty name
}

// A module loaded at run time calls the functions that this executable
// exports through the same dynamic list as qzcls.
TEST(Exports, LoadedModuleCallsTheExecutablesFunctions) {
  void* module = dlopen(QZ_PREFIX_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Describe = int32_t (*)(const wchar_t*, wchar_t*);
  using Address = void* (*)();
  using Heuristic = int32_t (*)(const wchar_t*);
  auto describe = reinterpret_cast<Describe>(dlsym(module, "ProbeDescribe"));
  auto address = reinterpret_cast<Address>(dlsym(module, "ProbeGetPrefixAddress"));
  auto heuristic = reinterpret_cast<Heuristic>(dlsym(module, "ProbeIsHeuristic"));
  ASSERT_TRUE(describe && address && heuristic);
  wchar_t description[256];
  EXPECT_EQ(describe(L"W32/Name.B@mm", description), 0x41);
  EXPECT_STREQ(description, L"Contains detection pattern of the Windows virus W32/Name.B");
  EXPECT_EQ(address(), reinterpret_cast<void*>(&GetPrefix));
  EXPECT_EQ(heuristic(L"pck"), 1);
  dlclose(module);
}

}  // namespace
}  // namespace qz
