// Writes the seed corpora of the fuzz targets: the files that the tests'
// fixtures build (programs, compound files, VBA projects, packages,
// quarantine files, text files), one folder per target under the folder
// given. The engine targets get every seed of the others and the infected
// samples of their test set. Usage: qz_fuzz_seeds OUTPUT_DIR
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compile.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/autoit_fixtures.h"
#include "fixtures/bytes.h"
#include "fixtures/compound_file_writer.h"
#include "fixtures/container_fixtures.h"
#include "fixtures/disk_images.h"
#include "fixtures/installer_fixtures.h"
#include "fixtures/program_fixtures.h"
#include "fixtures/scratch_dir.h"
#include "fixtures/vba_fixtures.h"
#include "fixtures/zip_fixtures.h"
#include "platform/file_actions.h"
#include "quarantine/quarantine_format.h"
#include "quarantine/quarantine_ops.h"
#include "readers/reader_family.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

using Seeds = std::map<std::string, std::vector<std::string>>;  // by target

// The targets of the archive library's reader families, one per family of
// its registry.
constexpr std::string_view kFamilyTargets[] = {
#define QZPACK_FAMILY(symbol, fuzzTarget) #fuzzTarget,
#include "readers/registry.def"
};

bool IsFamilyTarget(const std::string& target) {
  return std::find(std::begin(kFamilyTargets), std::end(kFamilyTargets), target) != std::end(kFamilyTargets);
}

std::vector<std::string> Programs() {
  PeLayout upx;
  upx.sections = {{"UPX0", 0x4000, 0}, {"UPX1"}};
  upx.after_section_table = "3.96UPX!";
  PeLayout wide;
  wide.optional_magic = 0x20B;
  wide.sections = {{".text"}, {".data", 0x800, 0x200}, {".rsrc"}};
  PeLayout far_entry;
  far_entry.entry = 0x7000;
  const std::string pe = PeProgram();
  return {pe,
          PeProgram(upx),
          PeProgram(wide),
          PeProgram(far_entry),
          pe.substr(0, pe.size() - 100),
          DosProgram({}),
          DosProgram({.relocations_at = 0x40, .new_header = 0x80, .windows_stub_text = true}),
          DosProgram({.pages = 40, .last_page = 0}),
          ElfProgram()};
}

std::vector<std::string> CompoundFiles() {
  return {WordDocumentWithMacros(SuspiciousModules()), WordDocumentWithMacros(HarmlessModules()),
          WriteCompoundFile(VbaProjectStreams(SuspiciousModules(), "")),
          WriteCompoundFile({{"WordDocument", std::string(5000, 'w')}, {"ObjectPool/_1/Ole", "ole"}})};
}

std::vector<std::string> Packages() {
  return {WordPackage(WriteCompoundFile(VbaProjectStreams(SuspiciousModules(), ""))),
          WordPackage(WriteCompoundFile(VbaProjectStreams(HarmlessModules(), ""))), WordPackage(std::nullopt)};
}

// A package's member names, its content types and relationships parts, as
// the part names target reads them.
std::string PartTexts(const std::string& package) {
  std::string names, types, rels;
  for (const auto& [name, data] : ReadZip(package)) {
    names += (names.empty() ? "" : "\n") + name;
    if (name == "[Content_Types].xml") types = data;
    if (name.ends_with(".rels")) rels += std::string(1, '\0') + name + "\n" + data;
  }
  return names + std::string(1, '\0') + types + rels;
}

std::vector<std::string> Mailboxes() {
  return {"From a@example.com Mon Jan  1 00:00:00 2024\nFrom: a@example.com\nSubject: note\n\nsee you\n",
          "From b@example.com Tue Feb  2 00:00:00 2024\r\nReceived: by x\r\nTo: c@example.com\r\n\r\n"};
}

std::vector<std::string> Macros() {
  std::vector<std::string> streams;
  for (const auto& modules : {SuspiciousModules(), HarmlessModules()}) {
    streams.push_back(CompressVba(modules[0].source));
    streams.push_back(CompressVba(VbaDirRecords(modules, 0)));
  }
  std::string long_text;
  for (int i = 0; i < 500; ++i) long_text += "Sub Step" + std::to_string(i) + "()\r\nEnd Sub\r\n";
  streams.push_back(CompressVba(long_text));
  return streams;
}

// Archives and compressed files of every format libarchive also writes,
// nested and with directories and links among their members.
std::vector<std::string> LibarchiveArchives() {
  const std::vector<ArchiveMember> members = {{"dir/", "", ArchiveMember::kDirectory},
                                              {"dir/link", "../a.txt", ArchiveMember::kSymlink},
                                              {"a.txt", "some text\n"},
                                              {"b.com", DosProgram({})}};
  std::vector<std::string> files;
  for (const auto& [format, filter] : std::vector<std::pair<const char*, const char*>>{{"zip", ""},
                                                                                       {"7zip", ""},
                                                                                       {"ustar", "gzip"},
                                                                                       {"pax", "xz"},
                                                                                       {"gnutar", "bzip2"},
                                                                                       {"newc", ""},
                                                                                       {"odc", "zstd"},
                                                                                       {"iso9660", ""},
                                                                                       {"argnu", ""},
                                                                                       {"xar", ""},
                                                                                       {"warc", ""}}) {
    files.push_back(WriteArchive(format, filter, members));
  }
  for (const char* filter : {"gzip", "bzip2", "xz", "lzma", "lzip", "zstd", "lz4", "compress", "uuencode"}) {
    files.push_back(CompressData(filter, "a compressed file\n"));
  }
  files.push_back(WriteArchive("zip", "", {{"inner.zip", WriteArchive("zip", "", members)}}));
  files.push_back(GzipWithName("named.txt", "stored name"));
  // An image read through its Joliet tree and its primary one, several zips in one file.
  files.push_back(WriteArchive("iso9660", "", members, "iso9660:!rockridge"));
  files.push_back(WriteArchive("zip", "", members) + WriteArchive("zip", "", {{"c.txt", "more text\n"}}));
  return files;
}

// KWAJ and SZDD files and a cabinet, the formats of libmspack.
std::vector<std::string> MspackArchives() {
  std::string kwaj("KWAJ\x88\xF0\x27\xD1", 8);
  Append16(&kwaj, 0);   // stored
  Append16(&kwaj, 24);  // data offset
  Append16(&kwaj, 0x18);
  kwaj += std::string("SETUP\0EXE\0", 10) + "program bytes";
  std::string szdd("SZDD\x88\xF0\x27\x33\x41", 9);
  szdd.push_back('E');
  Append32(&szdd, 8);
  szdd += std::string(
      "\xff"
      "abcdefgh",
      9);
  std::string cab = "MSCF";
  for (uint32_t v : {0u, 79u, 0u, 44u, 0u}) Append32(&cab, v);
  cab += "\x03\x01";
  for (uint32_t v : {1u, 1u, 0u, 0u, 0u}) Append16(&cab, v);
  Append32(&cab, 66);  // the folder's data
  Append16(&cab, 1);
  Append16(&cab, 0);
  for (uint32_t v : {5u, 0u}) Append32(&cab, v);
  for (uint32_t v : {0u, 0x5821u, 0u, 0x20u}) Append16(&cab, v);
  cab += std::string("a.txt\0", 6);
  Append32(&cab, 0);
  Append16(&cab, 5);
  Append16(&cab, 5);
  cab += "hello";
  return {kwaj, szdd, cab};
}

// Quarantine files of the program's own writing.
std::vector<std::string> QuarantineFiles(const fs::path& scratch) {
  std::vector<std::string> files;
  const fs::path source = scratch / "infected.exe";
  std::ofstream(source, std::ios::binary) << "an infected program body";
  for (const std::wstring& host : {std::wstring(), std::wstring(L"WORKSTATION")}) {
    const std::string extra = MakeQuaExtraData(host);
    std::wstring name;
    const QuaHeaderTail tail = MakeQuaHeaderTail(static_cast<uint32_t>(extra.size()), L"W32/Test.Virus");
    platform::FileIdentity identity;
    platform::ActionTarget target;
    if (platform::IdentifyPath(source.wstring(), &identity) != 0 ||
        platform::TargetOfPath(source.wstring(), identity, &target) != 0 ||
        CopyToQuarantine(target, scratch.wstring(), extra, tail, &name) != kQuaOk) {
      continue;
    }
    std::ifstream in(fs::path(name), std::ios::binary);
    files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

// Files that the test set of the engine target finds and repairs.
std::vector<std::string> InfectedSamples() {
  std::string host = "\xb4\x09\xba host program ";
  for (int i = 0; i < 300; ++i) host.push_back(static_cast<char>('a' + i % 26));
  std::string prepender = "QZ-TEST-PREPNDER";
  prepender.resize(64, '.');
  return {"\xe9\x34\x12" + host.substr(3) + "QZ-TEST-APPENDER" + "...." + host.substr(0, 3) + "tail",
          prepender + host,
          host.substr(0, 100) + "QZ-INSRT" + host.substr(100),
          "QZ-RANGE" + host,
          host + "QZ-STREAM" + host + "END",
          host + "\x5a\x5a\x01\x02\x5b\x5b virus",
          host + "QZ-AABBAAZZ",
          host + "QZ-N\x01N",
          PeProgram() + "QZ-PE-VIRUS",
          ElfProgram() + "QZ-ELF" + std::string(20, '.'),
          host + "QZ-REMNANT",
          host + "Z.QZ-CORE.K tail",
          "a text file: npqqz-text! end\n",
          "QZ-TEST-HASHED-FILE\n",
          "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"};
}

// Containers of the archive library's own families.
void AddContainers(Seeds* seeds) {
  const std::string data = "MZ container member " + std::string(200, 'x');
  (*seeds)["fuzz_container_mail"] = {
      MailMessage("m",
                  {{"text/plain", "", "", "text\n" + UuencodedBlock("a.bin", data)},
                   {"application/octet-stream", "b.bin", "base64", data},
                   {"text/plain", "c.txt", "quoted-printable", data}},
                  true),
      MailMessage("single", {{"application/octet-stream", "u.bin", "x-uuencode", data}}),
      "From: a@example.org\nSubject: c\nMIME-Version(1.0): 1.0\nContent-Type ((x) \\) y): multipart/mixed; "
      "boundary=b\n\n--b\nContent-Transfer-Encoding(x): base64\n\nTVo=\n--b--\n"};
  (*seeds)["fuzz_container_ole2"] = CompoundFiles();
  (*seeds)["fuzz_container_pdf"] = {PdfWithStreams({data, "BT ET"}), PdfWithStreams({data}, false)};
  (*seeds)["fuzz_container_binhex"] = {BinHexFile("a.bin", data, "rsrc")};
  (*seeds)["fuzz_container_html"] = {"<html><img src=\"data:image/png;base64," + Base64Lines(data) + "\"></html>"};
  (*seeds)["fuzz_container_rtf"] = {
      "{\\rtf1{\\object{\\*\\objdata 01050000020000000800000050616b6167650000000000000000"
      "0010000000020061000000}}{\\bin3 abc}}"};
  std::string tnef("\x78\x9f\x3e\x22\x00\x00", 6);
  for (const auto& [id, body] : {std::pair<uint32_t, std::string>{0x00069002, std::string(14, '\0')},
                                 {0x00018010, std::string("a.bin") + '\0'},
                                 {0x0006800F, data}}) {
    tnef.push_back('\2');
    for (uint32_t v : {id, static_cast<uint32_t>(body.size())}) {
      for (int shift = 0; shift < 32; shift += 8) tnef.push_back(static_cast<char>(v >> shift));
    }
    tnef += body + std::string(2, '\0');
  }
  (*seeds)["fuzz_container_tnef"] = {tnef};
  for (bool solid : {false, true}) {
    for (InstallerPacking packing :
         {InstallerPacking::kDeflate, InstallerPacking::kLzma, InstallerPacking::kBzip2}) {
      (*seeds)["fuzz_container_nsis"].push_back(
          NsisInstaller({{"a.bin", data}, {"b.txt", "text"}}, solid, packing));
    }
  }
  for (SetupLayout layout : {SetupLayout::kPlain, SetupLayout::kRecords, SetupLayout::kStream}) {
    (*seeds)["fuzz_container_is_setup"].push_back(SetupProgram({{"a.bin", data}, {"b.txt", "text"}}, layout));
  }
  const std::vector<CabinetEntry> cabinet = {
      {"a.bin", data}, {"b.bin", data + data, 1, true, true}, {"c.txt", "text", 2}};
  const std::vector<std::string> set = CabinetSet(cabinet);
  (*seeds)["fuzz_container_is_setup"].push_back(
      SetupProgram({{"data1.cab", set[1]}, {"data1.hdr", set[0]}, {"data2.cab", set[2]}}, SetupLayout::kPlain));
  (*seeds)["fuzz_container_is_cabinet"] = {set[0], CabinetWithHeader(cabinet), CabinetWithHeader(cabinet, 5)};
  // Archives after other data: an image's head and bytes, then the archive.
  const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x42');
  for (const char* format : {"zip", "7zip", "cpio"}) {
    (*seeds)["fuzz_container_embedded_archives"].push_back(image + WriteArchive(format, "", {{"a.bin", data}}) +
                                                           "tail");
  }
  (*seeds)["fuzz_container_onenote"] = {OneNoteSection({data, "text"}), OneNoteSection({data}, true)};
  (*seeds)["fuzz_container_alz"] = {
      AlzArchive({{"dir", "", 0, true}, {"a.bin", data, 0}, {"b.bin", data, 1}, {"c.bin", data, 2}}),
      AlzArchive({{"locked.bin", data, 0, false, true}, {"bad.bin", data, 2, false, false, true}})};
  const std::string tokens = Au3TokenStream({Au3StringToken(0x31, "MSGBOX") + "\x47" + Au3NumberToken(0x05, 0, 4) +
                                             "\x40" + Au3StringToken(0x36, "Hi") + "\x48"});
  for (qzpack::Au3Form form : {qzpack::Au3Form::kEa05, qzpack::Au3Form::kEa06}) {
    const std::string script = form == qzpack::Au3Form::kEa06 ? tokens : "\xFF\xFE" + Utf16Of("MsgBox(0)\r\n");
    const char* kind = form == qzpack::Au3Form::kEa06 ? ">>>AUTOIT SCRIPT<<<" : ">AUTOIT UNICODE SCRIPT<";
    (*seeds)["fuzz_container_autoit"].push_back(AutoItScript(
        form, {{kind, script}, {"C:\\a.bin", data}, {"C:\\b.txt", "text", false}}, Au3Placement::kBare));
  }
}

// A definition set with literal cores of every confirmation operation and a
// block database in parts, which the shipped and the engine test sets are
// too small to have.
std::string PartedDefinitionSet(const fs::path& scratch) {
  WriteBytes(scratch / "meta.txt", "version 1.0.0.0\ndate 2025-01-01\n");
  WriteBytes(scratch / "bodies.txt",
             "Seed/Before:0:4:01{1-3}(02|0304)6?(B)a1a2a3a4a5a6\n"
             "Seed/After:7:*:6162636465666768!(00|01)?"
             "?(W)?1{2}71\n"
             "Seed/Plain:0:*:515a2d504c41494e\n"
             "Seed/Gap:0:*:515a2d{4-16}47415050454e\n");
  qze::compiler::CompileOptions options;
  options.sources = {{qze::compiler::SourceKind::kMetadata, (scratch / "meta.txt").string()},
                     {qze::compiler::SourceKind::kBodies, (scratch / "bodies.txt").string()}};
  options.output = (scratch / "parted.vdf").string();
  options.build.blockDatabasePatterns = 2;
  if (!qze::compiler::CompileDefinitions(options).empty()) return {};
  return ReadBytes((scratch / "parted.vdf").wstring());
}

Seeds AllSeeds(const fs::path& scratch) {
  Seeds seeds;
  seeds["fuzz_program_header"] = Programs();
  const std::string version = VersionInfo({{"CompanyName", "Evil Corp"}, {"FileVersion", "1.0"}});
  seeds["fuzz_pe_tables"] = {version, PeProgramWithVersionInfo(version)};
  for (const std::string& program : Programs()) {
    for (const char* name : {"invoice.pdf.exe", "holiday.jpg", "tool.exe", "readme.txt      .exe"}) {
      seeds["fuzz_heuristics"].push_back(std::string(name) + "\n" + program);
    }
  }
  seeds["fuzz_heuristics"].push_back("letter.doc.vbs\nMsgBox \"hi\"\r\n");
  // Stub code: a loop; a stub that writes a loop into the first section and
  // jumps there (an image to hand over); one that writes into the first
  // section in a loop; code the emulator cannot translate.
  seeds["fuzz_emulation_helper"] = {
      "\xEB\xFE",
      std::string("\xC6\x05\x00\x10\x40\x00\xEB\xC6\x05\x01\x10\x40\x00\xFE\xB8\x00\x10\x40\x00\xFF\xE0", 21),
      std::string(
          "\xBF\x00\x10\x40\x00\xB9\x10\x00\x00\x00\xC6\x07\x01\x81\xC7\x00\x01\x00\x00\x49\x75\xF4\xEB\xFE", 24),
      "\xFF\xDC"};
  seeds["fuzz_mailbox"] = Mailboxes();
  seeds["fuzz_vba_decompression"] = Macros();
  seeds["fuzz_compound_file"] = CompoundFiles();
  seeds["fuzz_vba_project"] = CompoundFiles();
  seeds["fuzz_package"] = Packages();
  for (const std::string& package : Packages()) seeds["fuzz_part_names"].push_back(PartTexts(package));
  seeds["fuzz_quarantine"] = QuarantineFiles(scratch);
  seeds["fuzz_response_file"] = {"-s\r\n-e\n# a comment\n   -rf/tmp/report.txt   \n\n-qua-move /tmp/q\n",
                                 std::string(400, 'x') + "\r\n-r4\r-lang=de", std::string("-s\0ignored\n-q\n", 15)};
  seeds["fuzz_archive_libarchive"] = LibarchiveArchives();
  seeds["fuzz_archive_mspack"] = MspackArchives();
  seeds["fuzz_run_once"] = {"lastrun=20240101\r\n", "# last run\n\n  LastRun = 20991231\n",
                            "[QZCLS]\nlastrun 20250317"};
  AddContainers(&seeds);
  // A family without fixtures of its own starts from the outside corpus.
  for (std::string_view target : kFamilyTargets) seeds[std::string(target)];

  // Disk images: the test boot virus in the record and in a partition's
  // first sector with its kept original, a record of unknown code, a constant one.
  const std::string original = BootSector(UnknownCode(), PartitionTable(100, 20));
  seeds["fuzz_boot_records"] = {
      DiskImage({{0, BootSector(kBootVirusCode, PartitionTable(100, 20))}, {kBootVirusOriginal, original}}, 128),
      DiskImage({{0, original}, {100, BootSector(kBootVirusCode, "")}, {kBootVirusOriginal, BootSector("VBR")}},
                128),
      DiskImage({{0, BootSector(kBootVirusPattern)}}, 1), std::string(512, '\xF6')};

  std::vector<std::string> everything = InfectedSamples();
  for (const auto& [target, files] : seeds) {
    if (target != "fuzz_part_names" && target != "fuzz_heuristics" && !IsFamilyTarget(target)) {
      everything.insert(everything.end(), files.begin(), files.end());
    }
  }
  seeds["fuzz_definitions"] = {PartedDefinitionSet(scratch)};
  seeds["fuzz_engine_shipped"] = everything;
  seeds["fuzz_engine_repair"] = everything;
  return seeds;
}

int WriteSeeds(const fs::path& out) {
  const fs::path scratch = out / ".scratch";
  fs::remove_all(out);
  fs::create_directories(scratch);
  const Seeds seeds = AllSeeds(scratch);
  fs::remove_all(scratch);
  for (const auto& [target, files] : seeds) {
    fs::create_directories(out / target);
    for (size_t i = 0; i < files.size(); ++i) {
      std::ofstream(out / target / ("seed" + std::to_string(i)), std::ios::binary) << files[i];
    }
  }
  return 0;
}

}  // namespace
}  // namespace qz::test

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  return qz::test::WriteSeeds(argv[1]);
}
