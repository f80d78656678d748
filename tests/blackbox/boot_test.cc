// The master boot record check before the file scan, on disk images that the
// tests write and give to the engine through QZE_DISKS: class lines, virus
// lines, the unknown record file, the removal question in a terminal and the
// options that switch the check off.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/disk_images.h"
#include "harness/harness.h"
#include "harness/utf16_text.h"

namespace qz::test {
namespace fs = std::filesystem;
namespace {

constexpr char kGrubImage[] = "/usr/lib/grub/i386-pc/boot.img";
const std::string kChecking = "checking the master boot record of drive 80h\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sandbox with disk images and a clean file to scan after the check.
struct Disks {
  Sandbox box;
  std::string clean = box.Write("clean.txt", "nothing to find\n").string();
  std::string list;

  explicit Disks(const std::vector<std::string>& images) {
    for (size_t i = 0; i < images.size(); ++i) {
      list += (i ? ":" : "") + box.Write("disk" + std::to_string(i) + ".img", images[i]).string();
    }
  }
  RunOptions Options() const {
    RunOptions options;
    options.env["QZE_DISKS"] = list;
    return options;
  }
  RunResult Run(std::vector<std::string> args) const {
    args.push_back(clean);
    return RunQzcls(args, Options());
  }
  std::string Disk(size_t i) const { return ReadFile(box / ("disk" + std::to_string(i) + ".img")); }
};

// What the run writes from the first checking line up to the file scan.
std::string CheckLines(const std::string& out, const std::string& clean) {
  const size_t begin = out.find("checking the master boot record");
  if (begin == std::string::npos) return "";
  size_t end = out.find(clean, begin);  // the file's header or spinner line
  if (end != std::string::npos) end = out.rfind('\n', end) + 1;
  return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string GrubLikeRecord() {
  std::string code = ReadFile(kGrubImage).substr(0, 440);
  code.replace(3, 0x59, std::string(0x59, '\x11'));  // a parameter block that the installer copied in
  return BootSector(code);
}

TEST(BootRecords, LinesOfEachKindOfRecord) {
  const std::string original = BootSector(UnknownCode());
  const struct {
    const char* name;
    std::map<uint64_t, std::string> sectors;
    std::vector<std::string> options;
    std::string lines;
    int exitCode;
  } cases[] = {
      {"unknown code", {{0, original}}, {}, kChecking + "This boot record is unknown!\n\n", 0},
      {"no code, at -r4",
       {{0, BootSector("")}},
       {"-r4"},
       kChecking + "This boot record contains known code!\n\n",
       0},
      {"no code", {{0, BootSector("")}}, {}, kChecking, 0},
      {"constant",
       {{0, std::string(512, '\xF6')}},
       {"-r4"},
       kChecking +
           " WARNING: the record is not a valid boot record\nThis boot record contains constant values!\n\n",
       0},
      {"virus code",
       {{0, BootSector(kBootVirusCode)}, {6, original}},
       {},
       kChecking + " VIRUS: the MBR contains code of the virus 'BOOT/QzTest.A'\n\n",
       1},
      {"tables differ",
       {{0, BootSector(kBootVirusCode, PartitionTable(63))}, {6, original}},
       {},
       kChecking + " VIRUS: the MBR contains code of the virus 'BOOT/QzTest.A'\n"
                   " WARNING: the partition tables were different\n\n",
       1},
      {"pattern",
       {{0, BootSector("\x33\xC0 " + kBootVirusPattern)}},
       {},
       kChecking + " VIRUS: the MBR contains a detection pattern of the virus 'BOOT/QzTest.B'\n\n",
       1},
      {"in the partition",
       {{0, original}, {2048, BootSector(kBootVirusCode, "")}, {6, original}},
       {},
       kChecking + " VIRUS: hd:0x80, h:32, t:0, s:33 contains code of the virus 'BOOT/QzTest.A'\n\n",
       1},
      {"pattern in the partition",
       {{0, original}, {2048, BootSector(kBootVirusPattern, "")}},
       {},
       kChecking + " VIRUS: hd:0x80, h:32, t:0, s:33 contains a detection pattern of the virus 'BOOT/QzTest.B'\n\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Disks disks({DiskImage(c.sectors)});
    const RunResult r = disks.Run(c.options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(CheckLines(r.out, disks.clean), c.lines);
    EXPECT_NE(r.out.find(c.exitCode ? "alerts:        1" : "alerts:        0"), std::string::npos);
    // Without a terminal nothing is asked and nothing is written.
    EXPECT_EQ(r.out.find("Remove the virus"), std::string::npos);
    EXPECT_EQ(disks.Disk(0), DiskImage(c.sectors));
  }
}

TEST(BootRecords, GrubCodeIsKnown) {
  if (!fs::exists(kGrubImage)) GTEST_SKIP() << "grub-pc-bin is not installed";
  const Disks disks({DiskImage({{0, GrubLikeRecord()}})});
  EXPECT_EQ(CheckLines(disks.Run({}).out, disks.clean), kChecking);
  EXPECT_EQ(CheckLines(disks.Run({"-r4"}).out, disks.clean),
            kChecking + "This boot record contains known code!\n\n");
}

TEST(BootRecords, EveryDiskIsCheckedAndOptionsSwitchTheCheckOff) {
  const Disks disks({DiskImage({{0, BootSector("")}}),
                     DiskImage({{0, BootSector(kBootVirusCode)}, {6, BootSector(UnknownCode())}})});
  RunResult r = disks.Run({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(CheckLines(r.out, disks.clean), kChecking +
                                                "checking the master boot record of drive 81h\n"
                                                " VIRUS: the MBR contains code of the virus 'BOOT/QzTest.A'\n\n");
  for (const char* off : {"-nombr", "-noboot"}) {
    r = disks.Run({off});
    EXPECT_EQ(r.exitCode, 0) << off;
    EXPECT_EQ(r.out.find("master boot record"), std::string::npos) << off;
  }
}

TEST(BootRecords, AnOrdinaryUsersRunHasNoDiskToCheck) {
  Sandbox box;
  const std::string clean = box.Write("clean.txt", "nothing to find\n").string();
  RunOptions options;
  options.machineDisks = true;
  options.asUnprivileged = true;  // as root the machine's disks may be readable
  const RunResult r = RunQzcls({clean}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("master boot record"), std::string::npos) << r.out;
}

TEST(BootRecords, QuietRunsWriteTheCheckingLineOnlyBeforeAFinding) {
  const Disks clean({DiskImage({{0, BootSector(UnknownCode())}})});
  RunResult r = clean.Run({"-q", "-rfclean.log"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Utf16LEToUtf8(clean.box.Read("clean.log")).find("checking the master boot record"), std::string::npos);
  // The class line still goes to the report.
  EXPECT_NE(Utf16LEToUtf8(clean.box.Read("clean.log")).find("This boot record is unknown!\r\n"), std::string::npos);

  const Disks infected({DiskImage({{0, BootSector(kBootVirusCode)}})});
  r = infected.Run({"-q", "-rfinfected.log"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(Utf16LEToUtf8(infected.box.Read("infected.log"))
                .find("checking the master boot record of drive 80h\r\n"
                      " VIRUS: the MBR contains code of the virus 'BOOT/QzTest.A'\r\n"),
            std::string::npos);
}

// Lines of an entry of ukb.sav, split at its CR CR LF line ends.
std::vector<std::string> EntryLines(const std::string& file) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = file.find("\r\r\n", start)) != std::string::npos; start = end + 3) {
    lines.push_back(file.substr(start, end - start));
  }
  EXPECT_EQ(start, file.size()) << "the file ends with a line end";
  return lines;
}

TEST(BootRecords, UnknownRecordsAreAppendedToUkbSav) {
  Disks disks({DiskImage({{0, BootSector(UnknownCode())}})});
  RunResult r = disks.Run({"-wub"});
  EXPECT_EQ(CheckLines(r.out, disks.clean),
            kChecking + "This boot record is unknown!\nSaving the unknown boot record in the file 'ukb.sav'\n\n");
  disks.Run({"-wub", "-q"});
  const std::vector<std::string> lines = EntryLines(disks.box.Read("ukb.sav"));
  ASSERT_EQ(lines.size(), 46u);
  for (size_t entry = 0; entry < 2; ++entry) {
    const std::string* l = &lines[entry * 23];
    EXPECT_EQ(l[0], "");
    EXPECT_TRUE(l[1].starts_with("# Sector saved on ") && l[1].ends_with(" by ")) << l[1];
    EXPECT_TRUE(l[2].starts_with("# Norquel/Win32-Console Version 7.6.0.59, (")) << l[2];
    EXPECT_EQ(l[3], "# Origin: drive 0x80, head: 0, track: 0, sector: 1");
    for (int i = 4; i < 20; ++i) {
      EXPECT_EQ(l[i].size(), 64u) << i;
      for (char ch : l[i]) EXPECT_TRUE(ch > ' ' && ch < 0x7F) << i;
    }
    EXPECT_EQ(l[20].size(), 24u);
    EXPECT_EQ(l[21], "");
    EXPECT_EQ(l[22], "");
  }
  // A directory the run cannot write into: the save is skipped after its line.
  const fs::path closed = disks.box.MakeDir("closed");
  fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  RunOptions inClosed = disks.Options();
  inClosed.cwd = closed;
  inClosed.asUnprivileged = true;
  r = RunQzcls({"-wub", disks.clean}, inClosed);
  EXPECT_NE(r.out.find("Saving the unknown boot record in the file 'ukb.sav'\n"
                       "ERROR: Cannot open/create the file 'ukb.sav'\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(closed / "ukb.sav"));
  // Without -wub nothing is saved.
  const Disks other({DiskImage({{0, BootSector(UnknownCode())}})});
  other.Run({});
  EXPECT_FALSE(fs::exists(other.box / "ukb.sav"));
}

// Terminal output as plain lines: without the clearing of the progress line
// and with the terminal's line ends back to LF.
std::string PlainTerminalText(std::string text) {
  const std::string clear = "\r" + std::string(78, ' ') + "\r";
  for (size_t p; (p = text.find(clear)) != std::string::npos;) text.erase(p, clear.size());
  for (const char* end : {"\r\r\n", "\r\n"}) {
    for (size_t p; (p = text.find(end)) != std::string::npos;) text.replace(p, std::strlen(end), "\n");
  }
  return text;
}

TEST(BootRecords, TheQuestionInATerminal) {
  const std::string original = BootSector(UnknownCode(), PartitionTable(63));
  const std::string infected = BootSector(kBootVirusCode, PartitionTable(2048));
  const std::string virus = " VIRUS: the MBR contains code of the virus 'BOOT/QzTest.A'";
  const std::string question = "Remove the virus [y,N]?";
  const std::string enter = "Please press the Enter key to quit.";
  {
    SCOPED_TRACE("y");
    const Disks disks({DiskImage({{0, infected}, {6, original}})});
    const PtyResult r = RunInPty(
        QzclsPath(), {disks.clean}, disks.Options(), 25, 80,
        {{PtyStep::kExpect, question}, {PtyStep::kType, "y"}, {PtyStep::kExpect, enter}, {PtyStep::kType, "\r"}});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    const std::string out = PlainTerminalText(r.output);
    // Checked again after the repair: clean, with the table of the infected record.
    EXPECT_NE(out.find(kChecking + virus + "\n WARNING: the partition tables were different\n\r" + question +
                       std::string(78 - question.size(), ' ') + "\n file was repaired\n" + kChecking +
                       "This boot record is unknown!\n\n\nA boot sector has been repaired.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Reboot your computer from a clean system disk and\ncheck the system again.\n\r" + enter),
              std::string::npos);
    EXPECT_EQ(out.find("scan results"), std::string::npos) << "no file scan and no summary";
    EXPECT_EQ(SectorOf(disks.Disk(0), 0), BootSector(UnknownCode(), PartitionTable(2048)));
  }
  {
    SCOPED_TRACE("n");
    const std::string image = DiskImage({{0, infected}, {6, original}});
    const Disks disks({image});
    const PtyResult r = RunInPty(QzclsPath(), {disks.clean}, disks.Options(), 25, 80,
                                 {{PtyStep::kExpect, question}, {PtyStep::kType, "n"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(PlainTerminalText(r.output).find("\r" + question + std::string(78 - question.size(), ' ') +
                                               "\n file repair was cancelled by user\n\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("scan results"), std::string::npos);
    EXPECT_EQ(disks.Disk(0), image);
  }
  {
    SCOPED_TRACE("German: y is no");
    const std::string image = DiskImage({{0, infected}, {6, original}});
    const Disks disks({image});
    RunOptions options = disks.Options();
    options.env["LANG"] = "de_DE.UTF-8";
    const PtyResult r =
        RunInPty(QzclsPath(), {disks.clean}, options, 25, 80,
                 {{PtyStep::kExpect, "Soll der Virus entfernt werden [j,N]?"}, {PtyStep::kType, "y"}});
    EXPECT_NE(r.output.find("Die Datei wurde auf Befehl nicht repariert."), std::string::npos) << r.output;
    EXPECT_EQ(disks.Disk(0), image);
  }
  {
    SCOPED_TRACE("an original without boot mark");
    const std::string image = DiskImage({{0, infected}, {6, BootSector(UnknownCode(), "", false)}});
    const Disks disks({image});
    const PtyResult r = RunInPty(QzclsPath(), {disks.clean}, disks.Options(), 25, 80,
                                 {{PtyStep::kExpect, question}, {PtyStep::kType, "y"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find(" ERROR: the boot detection pattern of the original records is invalid"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("scan results"), std::string::npos);
    EXPECT_EQ(disks.Disk(0), image);
  }
  {
    SCOPED_TRACE("not removable: no question");
    const Disks disks({DiskImage({{0, BootSector(kBootVirusPattern)}})});
    const PtyResult r = RunInPty(QzclsPath(), {disks.clean}, disks.Options(), 25, 80, {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output.find(question), std::string::npos);
  }
}

}  // namespace
}  // namespace qz::test
