// The JSON Lines report of -json<file> against the console of the same run,
// and the path argument "-" that scans standard input.
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/archive_fixtures.h"
#include "fixtures/disk_images.h"
#include "fixtures/program_fixtures.h"
#include "fixtures/vba_fixtures.h"
#include "harness/installation.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

// Runs the scanner with -json and compares the report with what the same run printed. Small
// parsers turn the console text into alerts and counters, and the tests look for these as exact
// pieces of JSON text, without a JSON parser, so the order of keys matters. Runs with German
// console texts must give the same report byte for byte. Further tests cover long detection names,
// boot records served from image files, report names that cannot be used, and standard input as
// the scanned object.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// A final newline adds no empty line, so the last element is the last line written; the summary
// check relies on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Matches only when "type" is the first key of the object. The order of the report is kept, which
// lets the first test pair finding i with console alert i.
std::vector<std::string> LinesOfType(const std::vector<std::string>& lines, const std::string& type) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.starts_with("{\"type\":\"" + type + "\"")) found.push_back(line);
  }
  return found;
}

// A console name as a JSON string: the console's escapes keep their backslash.
std::string Quoted(const std::string& shown) {
  // Only quotes and backslashes are escaped here, since the console already shows odd bytes as
  // text: a shown odd\x01name becomes odd\\x01name in the JSON string.
  std::string out = "\"";
  for (const char c : shown) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// What a console alert line says, as the JSON finding must say it.
struct ConsoleAlert {
  // `member` stays empty when the alert is about the file itself and not about something inside
  // it.
  std::string detection, path, member;
};

std::vector<ConsoleAlert> ConsoleAlerts(const std::string& out) {
  std::vector<ConsoleAlert> alerts;
  for (std::string line : Lines(out)) {
    const size_t at = line.find("ALERT: [");
    if (at == std::string::npos) continue;
    // Skips the eight characters of the marker. From "[Eicar-Test-Signature] stdin -->
    // doc/eicar.com <<< " the detection is the 20 characters up to "] ", the object starts at 22
    // and ends before " <<< ", and the first arrow splits it into the path stdin and the member
    // doc/eicar.com.
    line = line.substr(at + 8);
    ConsoleAlert a;
    a.detection = line.substr(0, line.find("] "));
    std::string object = line.substr(a.detection.size() + 2, line.find(" <<< ") - a.detection.size() - 2);
    if (const size_t arrow = object.find(" --> "); arrow != std::string::npos) {
      a.member = object.substr(arrow + 5);
      object.resize(arrow);
    }
    a.path = object;
    alerts.push_back(a);
  }
  return alerts;
}

// The number after `label` in the console's summary block.
std::string SummaryNumber(const std::string& out, const std::string& label) {
  // The value runs from the first non-blank after the colon to the end of the line, so "files:
  // 2" gives "2". A missing label gives "?", which no JSON number can match, so the comparison
  // fails instead of passing unnoticed.
  const size_t at = out.find(label + ":");
  if (at == std::string::npos) return "?";
  size_t from = out.find_first_not_of(' ', at + label.size() + 1);
  return out.substr(from, out.find('\n', from) - from);
}

// Not every file system takes user attributes, so this tries one on the file itself and leaves it
// there. Where it fails, the test goes on without the stream and expects one alert less.
bool UserAttributesWork(const fs::path& file) { return setxattr(file.c_str(), "user.probe", "1", 1, 0) == 0; }

TEST(JsonReport, HoldsEveryFindingWarningAndErrorOfTheConsoleAndTheSameSummary) {
  Sandbox box;
  box.Write("t/eicar.com", kEicar);
  // The byte 0xFF is never valid in UTF-8, so a JSON string cannot carry this name as it is; that
  // is what path_base64 is for.
  box.Write(std::string("t/odd\x01name\xff.com"), kEicar);
  box.Write("t/a.zip", WriteArchive("zip", "", {{"inner.zip", WriteArchive("zip", "", {{"deep.com", kEicar}})}}));
  box.Write("t/letter.doc", WordDocumentWithMacros(SuspiciousModules()));
  box.Write("t/stub.exe", DosProgram({.relocations_at = 0x40, .windows_stub_text = true}));
  box.Write("t/locked.zip", WriteArchive("zip", "", {{"secret.com", "clean"}}, "zip:encryption=zipcrypt", "pw"));
  const fs::path carrier = box.Write("t/carrier.txt", "clean text\n");
  const bool streams = UserAttributesWork(carrier);
  // The scanner is expected to report this attribute as a file of its own, carrier.txt:evil.
  if (streams) setxattr(carrier.c_str(), "user.DosStream.evil:$DATA", kEicar.data(), kEicar.size(), 0);
  const fs::path closed = box.Write("t/closed.txt", "secret");
  fs::permissions(closed, fs::perms::none);
  // The unprivileged run has to create its report here. The directory lies beside t, not in it, so
  // the growing report is not among the scanned files.
  fs::permissions(box.MakeDir("out"), fs::perms::all);
  RunOptions unprivileged;  // so that closed.txt cannot be read
  unprivileged.asUnprivileged = true;

  const std::string json = (box / "out/r.jsonl").string();
  const RunResult r = RunQzcls({"-s", "-z", "-rs", "-json=" + json, (box / "t").string()}, unprivileged);
  EXPECT_EQ(r.exitCode, 1) << r.out;  // the last finding, odd…name, decides
  const std::vector<std::string> lines = Lines(box.Read("out/r.jsonl"));
  ASSERT_FALSE(lines.empty()) << r.out;

  const std::vector<ConsoleAlert> alerts = ConsoleAlerts(r.out);
  const std::vector<std::string> findings = LinesOfType(lines, "finding");
  // Stops the test on a difference, because the loop below uses one index for both lists.
  ASSERT_EQ(findings.size(), alerts.size()) << r.out << box.Read("out/r.jsonl");
  // Keeps two empty lists from passing as equal. The four are eicar.com, the odd name, deep.com in
  // its two zips and the macros of letter.doc; the stream of carrier.txt is the fifth.
  EXPECT_GE(alerts.size(), streams ? 5u : 4u) << r.out;
  for (size_t i = 0; i < alerts.size(); ++i) {
    const ConsoleAlert& a = alerts[i];
    // The commas on both sides pin the whole value, so a path that merely begins or ends like the
    // expected one does not match.
    EXPECT_NE(findings[i].find(",\"path\":" + Quoted(a.path) + ","), std::string::npos) << findings[i];
    EXPECT_NE(findings[i].find(",\"detection\":" + Quoted(a.detection) + ","), std::string::npos) << findings[i];
    const bool hasMember = findings[i].find(",\"member\":") != std::string::npos;
    EXPECT_EQ(hasMember, !a.member.empty()) << findings[i];
    if (hasMember) {
      EXPECT_NE(findings[i].find(",\"member\":" + Quoted(a.member) + ","), std::string::npos);
    }
  }
  // The odd name: escaped as the console shows it, and its bytes exactly.
  EXPECT_NE(box.Read("out/r.jsonl").find("odd\\\\x01name\\\\xFF.com\",\"path_base64\":\""), std::string::npos);
  // For an archive within an archive the member is the innermost name alone.
  EXPECT_NE(box.Read("out/r.jsonl").find("\"member\":\"deep.com\""), std::string::npos);
  EXPECT_NE(box.Read("out/r.jsonl").find("\"detection\":\"HEUR/Macro.Suspicious\""), std::string::npos);

  // Each warning and error line of the console has its object.
  const std::vector<std::string> warnings = LinesOfType(lines, "warning");
  const std::vector<std::string> errors = LinesOfType(lines, "error");
  // Only the numbers are compared here; the searches below pick out single entries by path and
  // code.
  EXPECT_EQ(warnings.size(), Count(r.out, "WARNING: ")) << r.out;
  EXPECT_EQ(errors.size(), Count(r.out, " ERROR: ")) << r.out;
  const std::string all = box.Read("out/r.jsonl");
  EXPECT_NE(all.find("stub.exe\",\"path_base64\":\""), std::string::npos);
  EXPECT_NE(all.find("\"code\":\"bad_exe_header\",\"message\":\"invalid EXE header\""), std::string::npos) << all;
  EXPECT_NE(
      all.find(
          "\"member\":\"secret.com\",\"member_base64\":\"c2VjcmV0LmNvbQ==\",\"code\":\"member_not_extracted\""),
      std::string::npos)
      << all;
  EXPECT_NE(all.find("closed.txt\",\"path_base64\":\""), std::string::npos);
  EXPECT_NE(all.find("\"code\":\"cannot_open\""), std::string::npos) << all;
  if (streams) {
    EXPECT_NE(all.find("carrier.txt:evil\""), std::string::npos) << all;
  }

  // One summary, last, with the console's counters and the exit code.
  ASSERT_EQ(LinesOfType(lines, "summary").size(), 1u);
  // Being last matters: the exit code and the counters are final only when the scan is over. The
  // comma after each number keeps a 1 from matching a 12.
  const std::string& summary = lines.back();
  for (const char* counter : {"directories", "files", "alerts", "suspicious", "repaired", "deleted", "renamed"}) {
    EXPECT_NE(summary.find("\"" + std::string(counter) + "\":" + SummaryNumber(r.out, counter) + ","),
              std::string::npos)
        << counter << ": " << summary << r.out;
  }
  EXPECT_NE(
      summary.find(",\"incomplete\":true,\"aborted\":false,\"exit_code\":" + std::to_string(r.exitCode) + "}"),
      std::string::npos)
      << summary;

  // German texts on the console, the same report.
  const std::string german = (box / "out/de.jsonl").string();
  // Only the language and the report's name differ from the first run. Equal files therefore mean
  // that messages stay English and that the report holds nothing that changes between runs, such
  // as a time or its own name.
  const RunResult de =
      RunQzcls({"-lang=de", "-s", "-z", "-rs", "-json=" + german, (box / "t").string()}, unprivileged);
  EXPECT_EQ(de.exitCode, r.exitCode);
  EXPECT_EQ(box.Read("out/de.jsonl"), box.Read("out/r.jsonl"));
}

TEST(JsonReport, DetectionNamesAreWholeWhereTheConsoleCutsThem) {
  Installation v;
  const std::string name = "W32/ANameLongerThanTheConsoleShowsIt.Variant-123456";
  const RunResult compiled = v.CompileDefinitions("version 1.0.0.0\ndate 2025-01-01\n", "",
                                                  name + ":0:*:515a2d4c4f4e472d4e414d452d5649525553\n");
  ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
  v.box.Write("long.com", "QZ-LONG-NAME-VIRUS");
  v.box.Write("long.zip", WriteArchive("zip", "", {{"inner.com", "QZ-LONG-NAME-VIRUS"}}));
  // The same content is scanned as a plain file and as an archive member, so the full name is
  // checked for findings with and without a member.
  const RunResult r = v.Run({"-z", "-json=r.jsonl", (v.box / "long.com").string(), (v.box / "long.zip").string()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(Count(r.out, name), 0u) << r.out;  // the console's lines cut the name
  const std::vector<std::string> findings = LinesOfType(Lines(v.box.Read("r.jsonl")), "finding");
  ASSERT_EQ(findings.size(), 2u) << v.box.Read("r.jsonl");
  for (const std::string& finding : findings) {
    EXPECT_NE(finding.find(",\"detection\":\"" + name + "\","), std::string::npos) << finding;
  }
}

TEST(JsonReport, AVirusInAMasterBootRecordNamesItsDisk) {
  Sandbox box;
  RunOptions disks;
  // The scanner takes its disks from this variable, an image file here. The only path argument is
  // a clean file, so the exit code 1 can come from the boot record alone.
  disks.env["QZE_DISKS"] = box.Write("disk.img", DiskImage({{0, BootSector(kBootVirusCode)}})).string();
  const RunResult r = RunQzcls({"-json=r.jsonl", box.Write("clean.txt", "clean").string()}, disks);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("VIRUS: the MBR contains code of the virus 'BOOT/QzTest.A'"), std::string::npos) << r.out;
  EXPECT_NE(box.Read("r.jsonl").find("{\"type\":\"finding\",\"path\":\"hd:0x80\",\"path_base64\":\"aGQ6MHg4MA==\","
                                     "\"detection\":\"BOOT/QzTest.A\",\"category\":\"boot\""),
            std::string::npos)
      << box.Read("r.jsonl");
}

// A line of the report about the first hard disk.
std::string DiskLine(const std::string& type, const std::string& code, const std::string& message) {
  // Gives the complete object, since the boot record test compares whole lines. The message is put
  // in unescaped, so it must not contain a double quote or a backslash.
  return "{\"type\":\"" + type + "\",\"path\":\"hd:0x80\",\"path_base64\":\"aGQ6MHg4MA==\",\"code\":\"" + code +
         "\",\"message\":\"" + message + "\"}";
}

TEST(JsonReport, HoldsTheWarningErrorAndInformationLinesOfTheBootRecordCheck) {
  const std::string unknown = BootSector(UnknownCode());
  // Some cases work as pairs: known code is reported with -r4 and gives no line without it, and
  // the record that -wub saves in one case cannot be saved in the other. In the case with a virus
  // the finding itself is not listed, as findings are only counted.
  const struct {
    const char* name;
    std::string image;
    std::vector<std::string> options;
    bool inClosedDirectory;          // the current directory, where ukb.sav goes, cannot be written
    // In the order of the report, because the two vectors are compared element by element.
    std::vector<std::string> lines;  // the report's lines but its findings and its summary
  } cases[] = {
      {"unknown",
       DiskImage({{0, unknown}}),
       {},
       false,
       {DiskLine("info", "boot_record_unknown", "This boot record is unknown!")}},
      {"known code",
       DiskImage({{0, BootSector("")}}),
       {"-r4"},
       false,
       {DiskLine("info", "boot_record_known_code", "This boot record contains known code!")}},
      {"known code, below -r4", DiskImage({{0, BootSector("")}}), {}, false, {}},
      {"constant",
       DiskImage({{0, std::string(512, '\xF6')}}),
       {"-r4"},
       false,
       {DiskLine("warning", "not_a_boot_record", "the record is not a valid boot record"),
        DiskLine("info", "boot_record_constant", "This boot record contains constant values!")}},
      {"no valid table",
       DiskImage({{0, BootSector(UnknownCode(), PartitionTable(2048, 100000, 0x42))}}),
       {},
       false,
       {DiskLine("warning", "no_boot_pattern", "the record does not have a valid boot detection pattern"),
        DiskLine("info", "boot_record_unknown", "This boot record is unknown!")}},
      {"virus, tables differ",
       DiskImage({{0, BootSector(kBootVirusCode, PartitionTable(63))}, {6, unknown}}),
       {},
       false,
       {DiskLine("warning", "partition_tables_differ", "the partition tables were different")}},
      {"shorter than a sector",
       std::string(100, '\0'),
       {},
       false,
       {DiskLine("error", "record_read_error", "ERROR (30): cannot read record")}},
      {"saved",
       DiskImage({{0, unknown}}),
       {"-wub"},
       false,
       {DiskLine("info", "boot_record_unknown", "This boot record is unknown!"),
        DiskLine("info", "saving_unknown_record", "Saving the unknown boot record in the file 'ukb.sav'")}},
      {"not saved",
       DiskImage({{0, unknown}}),
       {"-wub"},
       true,
       {DiskLine("info", "boot_record_unknown", "This boot record is unknown!"),
        DiskLine("info", "saving_unknown_record", "Saving the unknown boot record in the file 'ukb.sav'"),
        DiskLine("error", "unknown_record_not_saved", "Cannot open/create the file 'ukb.sav'")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path out = box.MakeDir("out");
    // Open to all, so that the case run unprivileged can still write its report while ukb.sav
    // fails.
    fs::permissions(out, fs::perms::all);
    RunOptions options;
    options.env["QZE_DISKS"] = box.Write("disk.img", c.image).string();
    if (c.inClosedDirectory) {
      options.cwd = box.MakeDir("closed");
      options.asUnprivileged = true;
    }
    const std::string clean = box.Write("clean.txt", "clean").string();
    std::vector<std::string> args = c.options;
    // The report option must stay next to last, with the clean file behind it; the German run
    // below finds it by that position.
    args.insert(args.end(), {"-json=" + (out / "r.jsonl").string(), clean});
    const RunResult r = RunQzcls(args, options);
    const std::vector<std::string> lines = Lines(box.Read("out/r.jsonl"));
    ASSERT_FALSE(lines.empty()) << r.out;
    std::vector<std::string> messages;
    for (const std::string& line : lines) {
      if (!line.starts_with("{\"type\":\"finding\"") && !line.starts_with("{\"type\":\"summary\"")) {
        messages.push_back(line);
      }
    }
    EXPECT_EQ(messages, c.lines) << r.out;
    // Findings were left out of `messages`, so their number is held against the console's VIRUS
    // lines instead.
    EXPECT_EQ(LinesOfType(lines, "finding").size(), Count(r.out, " VIRUS: "));
    // The console says each of them, in English, on a line of its own.
    for (const std::string& line : messages) {
      // The 12 is the length of the searched text, from its comma to the quote that opens the
      // message. The 2 taken off the end is the closing quote and brace, so this works only while
      // the message is the last key.
      const size_t at = line.find(",\"message\":\"") + 12;
      EXPECT_NE(r.out.find(line.substr(at, line.size() - at - 2) + "\n"), std::string::npos) << line << r.out;
    }
    // German texts on the console, the same report.
    args.insert(args.begin(), "-lang=de");
    // Counted from the end, so the option just put in front does not matter: of -lang=de, -r4,
    // -json=..., clean.txt, index 4 - 2 = 2 is the report.
    args[args.size() - 2] = "-json=" + (out / "de.jsonl").string();
    RunQzcls(args, options);
    EXPECT_EQ(box.Read("out/de.jsonl"), box.Read("out/r.jsonl"));
  }
}

TEST(JsonReport, AnUnusableNameEndsTheRunAndAnEarlyEndStillHasItsSummary) {
  Sandbox box;
  const std::string clean = box.Write("clean.txt", "clean").string();
  // Without "=" or a name attached, the option does not take the next argument as its file: the
  // run ends with 203.
  EXPECT_EQ(RunQzcls({"-json", clean}, {}).exitCode, 203);
  EXPECT_EQ(RunQzcls({"-json=" + (box / "no/such/dir/r.jsonl").string(), clean}, {}).exitCode, 205);
  // The link points to a file that does not exist. Opening the report through it would create that
  // file, so its absence afterwards shows that the link was not followed.
  fs::create_symlink(box / "target", box / "link.jsonl");
  EXPECT_EQ(RunQzcls({"-json=" + (box / "link.jsonl").string(), clean}, {}).exitCode, 205);
  EXPECT_FALSE(fs::exists(box / "target"));

  Installation bare(true, false);  // no definitions: the run ends at once with 212
  const std::string json = (bare.box / "r.jsonl").string();
  EXPECT_EQ(bare.Run({"-json=" + json, clean}).exitCode, 212);
  // Although the run ends before any scan, the report is a finished line that carries the same
  // code as the process.
  EXPECT_NE(bare.box.Read("r.jsonl").find(",\"exit_code\":212}\n"), std::string::npos) << bare.box.Read("r.jsonl");
}

TEST(StandardInput, IsScannedAsOneFileNamedStdinThatNoActionReaches) {
  Sandbox box;
  // A file named like standard input must not be taken for it.
  box.Write("stdin", kEicar);
  RunOptions piped;
  piped.stdinData = kEicar;
  // With -del the run must report that deletion failed, and the real file named stdin must keep
  // its content: the name in the report is only a label, not a path to act on.
  const RunResult r = RunQzcls({"-del", "-json=r.jsonl", "-"}, piped);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("ALERT: [Eicar-Test-Signature] stdin <<< Contains detection pattern"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" error: could not delete file"), std::string::npos) << r.out;
  EXPECT_EQ(box.Read("stdin"), kEicar);
  EXPECT_NE(box.Read("r.jsonl").find("{\"type\":\"finding\",\"path\":\"stdin\",\"path_base64\":\"c3RkaW4=\""),
            std::string::npos);

  // Inside an archive, and named twice: read once.
  piped.stdinData = WriteArchive("zip", "", {{"doc/eicar.com", kEicar}});
  const RunResult zipped = RunQzcls({"-z", "-rs", "-", "-"}, piped);
  EXPECT_EQ(zipped.exitCode, 1);
  // Both "-" arguments mean the same input, which a pipe can deliver only once, so a single alert
  // is expected.
  EXPECT_EQ(Count(zipped.out, "ALERT: [Eicar-Test-Signature] stdin --> doc/eicar.com <<< "), 1u) << zipped.out;
  EXPECT_NE(zipped.out.find("       files:        2\n"), std::string::npos) << zipped.out;

  // Beyond the limit nothing is scanned, and the run says so.
  piped.stdinData = std::string(100, 'x') + kEicar;
  piped.env["QZCLS_STDIN_MAX"] = "100";
  const RunResult cut = RunQzcls({"-json=cut.jsonl", "-"}, piped);
  EXPECT_EQ(cut.exitCode, 103) << cut.out;
  EXPECT_NE(cut.out.find("stdin\n ERROR: could not read file\n file was not scanned completely!\n"),
            std::string::npos)
      << cut.out;
  EXPECT_NE(box.Read("cut.jsonl").find("\"path\":\"stdin\",\"path_base64\":\"c3RkaW4=\",\"code\":\"read_error\""),
            std::string::npos);
  // No spooled copy is left behind.
  piped.env["TEMP"] = box.MakeDir("tmp").string();
  // The limit of 100 is still set in `piped`, so this checks the directory after a run that gave
  // up on its input.
  EXPECT_EQ(RunQzcls({"-"}, piped).exitCode, 103);
  EXPECT_TRUE(fs::is_empty(box / "tmp"));
}

}  // namespace
}  // namespace qz::test
