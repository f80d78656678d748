// The structural checks and heuristics through QzeProc: what each scan flag
// switches, how the checks' answer joins the signatures' one, and removing
// a suspicious document's macros with CmdRepairFile.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "fixtures/program_fixtures.h"
#include "fixtures/vba_fixtures.h"
#include "fixtures/zip_fixtures.h"

namespace qz::test {
namespace {

constexpr uint16_t kPacked = qze::kScanPacked;
constexpr uint16_t kMacroHeuristic = qze::kScanMacroHeuristic;
constexpr uint16_t kDefaultSelection = qze::kScanDefaultSelection;

// Temporary names for CmdRepairFile, made in the test's directory.
std::wstring g_temp_name;
int TempNames(uint32_t type, qze::EngineRequest* request, void*) {
  if (type == qze::CbTempName) {
    auto* name = new wchar_t[g_temp_name.size() + 1]();
    g_temp_name.copy(name, g_temp_name.size());
    request->pszTempName = name;
    return qze::kCallbackOk;
  }
  if (type == qze::CbFreeTempName) {
    delete[] request->pszTempName;
    request->pszTempName = nullptr;
    return qze::kCallbackOk;
  }
  return qze::kCallbackFailed;
}

constexpr char kMetadata[] = "version 1.0.0.0\ndate 2024-01-01\ndetection Test/Remnant pattern remnant\n";
// "QZ-TEST-PLAIN" anywhere; "QZ-REMNANT" as the last bytes of a file.
constexpr char kBodies[] =
    "Test/Plain:0:*:515a2d544553542d504c41494e\n"
    "Test/Remnant:0:EOF-10:515a2d52454d4e414e54\n";

class ChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CompileSet(dir_, kMetadata, "", kBodies, "set.vdf"), std::vector<std::string>{});
    ASSERT_EQ(engine_.Init({dir_.File("set.vdf")}, TempNames), 0);
    g_temp_name = dir_.File("QZ00010000.QZ$");
  }

  qze::EngineRequest Call(const std::string& name, uint16_t flags, uint32_t command = qze::CmdScanFile) {
    const std::wstring path = dir_.File(name);
    qze::EngineRequest request{};
    request.pszPath = request.pszName = path.c_str();
    request.wFlags = flags;
    engine_.Call(&request, command);
    request.pszPath = request.pszName = nullptr;
    return request;
  }

  ScratchDir dir_;
  Engine engine_;
};

TEST_F(ChecksTest, EachFlagSwitchesItsChecks) {
  PeLayout upx;
  upx.sections = {{"UPX0", 0x4000, 0}, {"UPX1"}};
  PeLayout renamed_upx;  // found by the packer's own header only
  renamed_upx.sections = {{".text", 0x4000, 0}, {".data"}};
  renamed_upx.after_section_table = std::string("UPX!\x0d\x09\x02\x08", 8) + std::string(8, '\x11') +
                                    std::string("\x00\x42\x00\x00\x00\x03\x00\x00", 8);
  PeLayout far_entry;
  far_entry.entry = 0x9000;
  const std::string pe = PeProgram();
  const std::string word = WordDocumentWithMacros(SuspiciousModules());
  const std::string package = WordPackage(WriteCompoundFile(VbaProjectStreams(SuspiciousModules(), "")));
  std::string damaged_word = word;
  damaged_word[28] = 0;  // byte order mark
  struct Case {
    const char* file;
    std::string content;
    uint16_t flags;
    const char* finding;  // "" for none
    uint32_t warnings;
    uint32_t info;
    uint16_t repairable = 0;
  };
  const Case cases[] = {
      {"invoice.pdf.exe", pe, 0, "", 0, 0},
      {"invoice.pdf.exe", pe, qze::kScanHeuristicLow, "HEUR-DBLEXT/PDF.EXE", 0, 0},
      {"invoice.pdf.exe", pe + "QZ-TEST-PLAIN", qze::kScanHeuristicLow, "Test/Plain", 0, 0},
      {"holiday.jpg", pe, qze::kScanHeuristicLow, "HIDDENEXT/JPG.PE", 0, 0},
      {"tool.exe", PeProgram(upx), qze::kScanHeuristicMedium | kPacked, "", 0, 0},
      {"tool.exe", PeProgram(upx), qze::kScanHeuristicHigh, "PCK/UPX", 0, 0},
      {"tool.exe", PeProgram(renamed_upx), qze::kScanHeuristicHigh, "", 0, 0},
      // Its pack header holds no real image: the stub is emulated instead.
      {"tool.exe", PeProgram(renamed_upx), qze::kScanHeuristicHigh | kPacked, "PCK/UPX", 0, qze::kInfoEmulated},
      // Macros are reported whatever the flags; judged by the macro heuristic.
      {"letter.doc", word, 0, "", 0, qze::kInfoMacros},
      {"letter.doc", word, kMacroHeuristic, "HEUR/Macro.Suspicious", qze::kWarnMacroVirus, qze::kInfoMacros},
      {"letter.doc", WordDocumentWithMacros(HarmlessModules()), kMacroHeuristic, "", 0, qze::kInfoMacros},
      {"letter.doc", damaged_word, kMacroHeuristic, "", qze::kWarnOle2Corrupt, 0},
      // Only a package's project can be removed; unpacking it is looking
      // inside a packed file.
      {"letter.docm", package, kMacroHeuristic | kPacked, "HEUR/Macro.Suspicious", qze::kWarnMacroVirus,
       qze::kInfoMacros, 1},
      {"letter.docm", package, kMacroHeuristic, "", 0, qze::kInfoMacros},
      {"letter.docx", WordPackage(std::nullopt), kMacroHeuristic | kPacked, "", 0, 0},
      {"inbox", "From a@b Mon Jan  1 00:00:00 2024\nFrom: a@b\nTo: c@d\n\nhello\n", 0, "", 0, qze::kInfoMailbox},
      {"cut.exe", pe + "trailing data, then QZ-REMNANT", 0, "", qze::kWarnDestroyed, 0},
      {"big.com", std::string(65281, '\x90'), 0, "", qze::kWarnComTooLarge, 0},
      {"big.com", std::string(65280, '\x90'), 0, "", 0, 0},
      {"big.com", PeProgram() + std::string(70000, '\0'), 0, "", 0, 0},
      {"big.dat", std::string(70000, '\x90'), 0, "", 0, 0},
      {"run.exe", PeProgram(far_entry), 0, "", qze::kWarnBadStart, 0},
      {"run.exe", pe.substr(0, pe.size() - 16), 0, "", qze::kWarnBadLength, 0},
      {"run.exe", DosProgram({.relocations_at = 0x40, .windows_stub_text = true}), 0, "", qze::kWarnBadExeHeader,
       0},
  };
  for (const auto& c : cases) {
    WriteBytes(dir_.path() / c.file, c.content);
    const qze::EngineRequest r = Call(c.file, c.flags);
    const std::string what = std::string(c.file) + " with flags " + std::to_string(c.flags);
    EXPECT_EQ(r.wStatus, qze::kStatusOk) << what;
    EXPECT_EQ(r.fFound != 0, *c.finding != '\0') << what;
    EXPECT_STREQ(r.szDetection, c.finding) << what;
    EXPECT_EQ(r.dwWarnings, c.warnings) << what;
    EXPECT_EQ(r.dwInfo, c.info) << what;
    EXPECT_EQ(r.wRepairable, c.repairable) << what;
  }
}

// Without -v, and with the program's default selection, the macro check
// reads a bounded part of a document's macro source.
TEST_F(ChecksTest, VerboseOrAChosenSelectionJudgesTheWholeMacroSource) {
  std::string filler;
  while (filler.size() < (1u << 20) + 4096)
    filler += "    Selection.TypeText \"line " + std::to_string(filler.size()) + "\"\r\n";
  const std::vector<VbaModule> long_module = {
      {"ThisDocument", "Sub AutoOpen()\r\n" + filler + "    Shell \"cmd\"\r\nEnd Sub\r\n"}};
  WriteBytes(dir_.path() / "long.doc", WordDocumentWithMacros(long_module));
  EXPECT_EQ(Call("long.doc", kMacroHeuristic | kDefaultSelection).fFound, 0u);
  EXPECT_STREQ(Call("long.doc", kMacroHeuristic | kDefaultSelection | qze::kScanVerbose).szDetection,
               "HEUR/Macro.Suspicious");
  EXPECT_STREQ(Call("long.doc", kMacroHeuristic).szDetection, "HEUR/Macro.Suspicious");
}

TEST_F(ChecksTest, RepairWithDeleteAllMacrosRemovesAPackagesProject) {
  const uint16_t flags = kMacroHeuristic | kPacked | qze::kScanMacroDeleteAll;
  const std::string package = WordPackage(WriteCompoundFile(VbaProjectStreams(SuspiciousModules(), "")));
  WriteBytes(dir_.path() / "letter.docm", package);

  // Without the flag that deletes macros a repair leaves them.
  EXPECT_EQ(Call("letter.docm", flags & ~qze::kScanMacroDeleteAll, qze::CmdRepairFile).wStatus,
            qze::kStatusNotRepairable);
  EXPECT_EQ(ReadBytes(dir_.File("letter.docm")), package);

  const qze::EngineRequest repaired = Call("letter.docm", flags, qze::CmdRepairFile);
  EXPECT_EQ(repaired.wStatus, qze::kStatusOk);
  EXPECT_EQ(repaired.dwInfo & qze::kInfoMacrosDeleted, qze::kInfoMacrosDeleted);
  for (const auto& [name, data] : ReadZip(ReadBytes(dir_.File("letter.docm")))) {
    EXPECT_EQ(name.find("vba"), std::string::npos) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(g_temp_name));
  // The scan after the removal reports it, the next one no more.
  const qze::EngineRequest rescan = Call("letter.docm", flags);
  EXPECT_EQ(rescan.fFound, 0u);
  EXPECT_EQ(rescan.dwInfo, qze::kInfoMacrosDeleted);
  EXPECT_EQ(Call("letter.docm", flags).dwInfo, 0u);

  // A compound file keeps its macros.
  const std::string word = WordDocumentWithMacros(SuspiciousModules());
  WriteBytes(dir_.path() / "letter.doc", word);
  EXPECT_EQ(Call("letter.doc", flags, qze::CmdRepairFile).wStatus, qze::kStatusNotRepairable);
  EXPECT_EQ(ReadBytes(dir_.File("letter.doc")), word);
}

}  // namespace
}  // namespace qz::test
