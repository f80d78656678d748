// Office Open XML packages: which parts are the VBA project, reading them
// out, and writing the package without them.
#include <gtest/gtest.h>

#include <chrono>

#include "checks/file_checks.h"
#include "checks/ooxml_package.h"
#include "checks/opc_parts.h"
#include "fixtures/bytes.h"
#include "fixtures/scratch_dir.h"
#include "fixtures/vba_fixtures.h"
#include "fixtures/zip_fixtures.h"
#include "qze/engine_records.h"
#include "rewrite/package_rewrite.h"

namespace qz::test {
namespace {

std::string SuspiciousPackage() {
  return WordPackage(WriteCompoundFile(VbaProjectStreams(SuspiciousModules(), "")));
}

TEST(OpcParts, TheVbaProjectIsWhatTheContentTypesSay) {
  const std::vector<std::string> members = {"[content_types].xml", "xl/vbaproject.bin", "xl/macros.bin",
                                            "xl/printersettings/printersettings1.bin", "word/vbaproject.bin"};
  struct Case {
    const char* what;
    std::string types;
    std::vector<std::string> projects;
  };
  const Case cases[] = {
      {"by the default of their extension",
       "<Types><Default Extension=\"bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/>"
       "<Override PartName=\"/xl/printerSettings/printerSettings1.bin\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings\"/></Types>",
       {"xl/vbaproject.bin", "xl/macros.bin", "word/vbaproject.bin"}},
      {"by an override",
       "<Types><Override PartName='/XL/MACROS.BIN' ContentType='application/vnd.ms-office.vbaProject'/></Types>",
       {"xl/macros.bin", "xl/vbaproject.bin", "word/vbaproject.bin"}},
      {"by the name where no type is given", "<Types/>", {"xl/vbaproject.bin", "word/vbaproject.bin"}},
      {"not where another type is given",
       "<Types><Override PartName=\"/xl/vbaProject.bin\" ContentType=\"application/octet-stream\"/></Types>",
       {"word/vbaproject.bin"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got = qze::VbaProjectParts(members, c.types);
    std::vector<std::string> want = c.projects;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(OpcParts, RemovingAProjectTakesItsRelationshipsAndContentTypes) {
  const std::vector<std::string> members = {"word/document.xml", "word/vbaproject.bin",
                                            "word/_rels/vbaproject.bin.rels", "word/vbadata.xml", "word/other.xml"};
  const std::map<std::string, std::string> rels = {
      {"word/_rels/vbaproject.bin.rels",
       "<Relationships><Relationship Id=\"r1\" Type=\"t\" Target=\"vbaData.xml\"/>"
       "<Relationship Id=\"r2\" Type=\"t\" Target=\"http://x/\" TargetMode=\"External\"/></Relationships>"}};
  const std::set<std::string> removed =
      qze::PartsToRemove(std::vector<std::string>{"word/vbaproject.bin"}, members, rels);
  EXPECT_EQ(removed,
            (std::set<std::string>{"word/vbaproject.bin", "word/_rels/vbaproject.bin.rels", "word/vbadata.xml"}));

  EXPECT_EQ(qze::WithoutContentTypes("<Types><Default Extension=\"bin\" ContentType=\"application/vnd.ms-office."
                                     "vbaProject\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                                     "<Override PartName=\"/word/vbaData.xml\" ContentType=\"x\"/>"
                                     "<Override PartName=\"/word/other.xml\" ContentType=\"y\"></Override></Types>",
                                     removed),
            "<Types><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/word/other.xml\" ContentType=\"y\"></Override></Types>");
  // Targets are resolved against the part's folder, also upwards and from the root.
  EXPECT_EQ(qze::WithoutRelationships("<Relationships>"
                                      "<Relationship Id=\"a\" Target=\"vbaProject.bin\"/>"
                                      "<Relationship Id=\"b\" Target=\"../word/./vbaData.xml\"/>"
                                      "<Relationship Id=\"c\" Target=\"/word/VBAPROJECT.BIN\"/>"
                                      "<Relationship Id=\"d\" Target=\"other.xml\"/>"
                                      "<Relationship Id=\"e\" Target=\"vbaProject.bin\" TargetMode=\"External\"/>"
                                      "</Relationships>",
                                      "word/_rels/document.xml.rels", removed),
            "<Relationships><Relationship Id=\"d\" Target=\"other.xml\"/>"
            "<Relationship Id=\"e\" Target=\"vbaProject.bin\" TargetMode=\"External\"/></Relationships>");
  EXPECT_EQ(qze::RelationshipsKeyOf("word/vbaproject.bin"), "word/_rels/vbaproject.bin.rels");
  EXPECT_EQ(qze::RelationshipsKeyOf("top.xml"), "_rels/top.xml.rels");
}

// A hostile XML part of elements that are never closed, as large as the
// checks read one (4 MiB): each element once looked for its closing tag
// through the rest of the part, which took hours for such a part.
TEST(OpcParts, UnclosedElementsAreReadInOneSweep) {
  const std::string element = "<Override PartName=\"/word/vbaProject.bin\" ContentType=\"x\">";
  const std::vector<std::string> members = {"word/vbaproject.bin"};
  for (const std::string& end : {std::string(), std::string("</Override \"")}) {
    std::string xml;
    while (xml.size() + element.size() < (4u << 20)) xml += element;
    xml += end;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(qze::VbaProjectParts(members, xml).empty());
    EXPECT_EQ(qze::WithoutContentTypes(xml, {"word/vbaproject.bin"}), end);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST(OoxmlPackage, MacrosAreFoundAndReadOut) {
  const std::string project = WriteCompoundFile(VbaProjectStreams(SuspiciousModules(), ""));
  struct Case {
    const char* what;
    std::string file;
    bool readProjects;
    uint64_t limit;
    bool listed;
    bool vba;
    size_t projects;
  };
  const Case cases[] = {
      {"document with macros", WordPackage(project), true, 1 << 20, true, true, 1},
      {"its project not unpacked", WordPackage(project), false, 1 << 20, true, true, 0},
      {"its project over the limit", WordPackage(project), true, 100, true, true, 0},
      {"document without macros", WordPackage(std::nullopt), true, 1 << 20, true, false, 0},
      {"zip that is no package", WriteZip({{"word/vbaProject.bin", project}}), true, 1 << 20, true, false, 0},
      {"no zip at all", "PK\x03\x04 and then nothing", true, 1 << 20, false, false, 0},
  };
  for (const auto& c : cases) {
    qze::PackageMacros macros;
    EXPECT_EQ(qze::ReadPackageMacros(qze::ByteSource(BytesOf(c.file)), c.readProjects, c.limit, &macros), c.listed)
        << c.what;
    EXPECT_EQ(macros.vba, c.vba) << c.what;
    ASSERT_EQ(macros.projects.size(), c.projects) << c.what;
    if (c.projects) {
      EXPECT_EQ(std::string(macros.projects[0].begin(), macros.projects[0].end()), project);
    }
  }
}

// Every byte of a package changed in turn: listing, unpacking and judging
// end, and a removal either writes a package or refuses.
TEST(OoxmlPackage, SurvivesEveryByteChanged) {
  const std::string sound = SuspiciousPackage();
  ScratchDir dir;
  for (size_t i = 0; i < sound.size(); ++i) {
    std::string file = sound;
    file[i] = static_cast<char>(~file[i]);
    qze::FileChecks checks(L"letter.docm", qze::kScanMacroHeuristic | qze::kScanPacked);
    checks.OnHead(BytesOf(file), file.size());
    checks.AfterPass(qze::ByteSource(BytesOf(file)));
    platform::File out;
    ASSERT_EQ(platform::CreateOrTruncate(dir.File("out"), &out), 0);
    const uint16_t status = qze::WritePackageWithoutMacros(qze::ByteSource(BytesOf(file)), &out).status;
    ASSERT_TRUE(status == qze::kStatusOk || status == qze::kStatusNotRepairable) << i;
  }
}

TEST(OoxmlPackage, WrittenWithoutItsVbaProject) {
  const std::string original = SuspiciousPackage();
  ScratchDir dir;
  platform::File out;
  ASSERT_EQ(platform::CreateExclusive(dir.File("clean.docm"), 0600, &out), 0);
  EXPECT_EQ(qze::WritePackageWithoutMacros(qze::ByteSource(BytesOf(original)), &out).status, qze::kStatusOk);
  out.Close();
  const auto members = ReadZip(ReadBytes(dir.File("clean.docm")));
  std::vector<std::string> names;
  for (const auto& [name, data] : members) {
    names.push_back(name);
    EXPECT_EQ(data.find("vbaProject"), std::string::npos) << name;
    EXPECT_EQ(data.find("vbaData"), std::string::npos) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                             "word/_rels/document.xml.rels"}));
  const auto before = ReadZip(original);
  EXPECT_EQ(members[2], before[2]);  // other parts unchanged
  EXPECT_NE(members[3].second.find("http://example.com/"), std::string::npos);

  // A package without a project, or no package, is not rewritten.
  platform::File again;
  ASSERT_EQ(platform::CreateExclusive(dir.File("again"), 0600, &again), 0);
  EXPECT_EQ(qze::WritePackageWithoutMacros(qze::ByteSource(BytesOf(WordPackage(std::nullopt))), &again).status,
            qze::kStatusNotRepairable);
}

}  // namespace
}  // namespace qz::test
