// The engine's boot record commands on disk images (QZE_DISKS): classes,
// warnings, findings in the master boot record and in a partition's first
// sector, and the repair that puts the kept original back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine_fixture.h"
#include "fixtures/disk_images.h"
#include "platform/errors.h"

namespace qz::test {
namespace {

// The test boot viruses as the shipped definitions describe them, and a
// known boot loader whose bytes 3 and 4 its installer fills in.
constexpr char kBootMetadata[] =
    "version 1.0.0.0\ndate 2025-01-01\n"
    "detection BOOT/QzTest.A code\nrepair BOOT/QzTest.A boot track 0 head 0 sector 7\n"
    "detection BOOT/QzTest.B pattern\ndetection Known-Boot/Ours known\n";
const std::string kKnownCode = std::string("\xEB\x3C\x90\x00\x00", 5) + "KNOWN LOADER CODE";
const std::string kBootBodies = "BOOT/QzTest.A:boot:0:" + HexOf(kBootVirusCode) + "\n" +
                                "BOOT/QzTest.B:boot:*:" + HexOf(kBootVirusPattern) + "\n" +
                                "Known-Boot/Ours:boot:0:eb3c90{2}" + HexOf(kKnownCode.substr(5)) + "\n" +
                                // A file signature on the same bytes never matches a sector.
                                "File.Only:0:*:" + HexOf("KNOWN LOADER CODE") + "\n";

class BootCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CompileSet(dir_, kBootMetadata, "", kBootBodies, "boot.vdf"), std::vector<std::string>{});
    ASSERT_EQ(engine_.Init({dir_.File("boot.vdf")}), 0);
  }
  void TearDown() override { unsetenv("QZE_DISKS"); }

  // Makes the images disks 0x80, 0x81, ...
  void UseDisks(const std::vector<std::string>& images) {
    std::string list;
    for (size_t i = 0; i < images.size(); ++i) {
      const std::string path = (dir_.path() / ("disk" + std::to_string(i) + ".img")).string();
      WriteBytes(path, images[i]);
      list += (i ? ":" : "") + path;
    }
    setenv("QZE_DISKS", list.c_str(), 1);
  }
  std::string Disk(size_t i) { return ReadBytes(dir_.File("disk" + std::to_string(i) + ".img")); }

  qze::BootRequest Check(uint16_t drive = 0x80, uint32_t command = qze::CmdCheckBoot) {
    qze::BootRequest r;
    std::memset(&r, 0, sizeof r);
    r.wDrive = drive;
    EXPECT_EQ(engine_.Call(&r, command), 0);
    return r;
  }

  ScratchDir dir_;
  Engine engine_;
};

TEST_F(BootCommands, ClassesAndWarningsOfCleanRecords) {
  std::string badTable = PartitionTable();
  badTable[0] = 0x12;
  const struct {
    const char* name;
    std::string sector;
    uint32_t cls, warnings;
  } cases[] = {
      {"all zero", std::string(512, '\0'), qze::kBootClassConstant, qze::kBootWarnNotBootRecord},
      {"one repeated byte", std::string(512, '\xF6'), qze::kBootClassConstant, qze::kBootWarnNotBootRecord},
      {"partitioned without code", BootSector(""), qze::kBootClassKnownCode, 0},
      {"known loader", BootSector(kKnownCode), qze::kBootClassKnownCode, 0},
      {"known loader, other filled-in bytes", BootSector("\xEB\x3C\x90\x12\x34KNOWN LOADER CODE"),
       qze::kBootClassKnownCode, 0},
      {"unknown loader", BootSector(UnknownCode()), qze::kBootClassUnknown, 0},
      {"bad table", BootSector(UnknownCode(), badTable), qze::kBootClassUnknown, qze::kBootWarnNoBootPattern},
      {"no boot mark", BootSector(UnknownCode(), PartitionTable(), false), qze::kBootClassNone,
       qze::kBootWarnNotBootRecord},
  };
  for (const auto& c : cases) {
    UseDisks({DiskImage({{0, c.sector}})});
    const qze::BootRequest r = Check();
    EXPECT_EQ(uint32_t{r.fFound}, 0u) << c.name;
    EXPECT_EQ(uint16_t{r.wStatus}, 0) << c.name;
    EXPECT_EQ(uint32_t{r.dwClass}, c.cls) << c.name;
    EXPECT_EQ(uint32_t{r.dwWarnings}, c.warnings) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.abSector), 512), c.sector) << c.name;
    EXPECT_EQ(r.wTrack + r.bHead * 1000 + r.bSector * 100000, 100000) << c.name;  // 0, 0, 1
  }
}

TEST_F(BootCommands, DisksComeFromTheSettingAndDriveLettersCannotBeRead) {
  UseDisks({DiskImage({{0, BootSector(UnknownCode())}}), DiskImage({{0, BootSector("")}})});
  uint8_t count = 0;
  EXPECT_EQ(engine_.Call(&count, qze::CmdHardDiskCount), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(uint32_t{Check(0x81).dwClass}, qze::kBootClassKnownCode);
  for (const uint16_t drive : {uint16_t{0x82}, uint16_t{0}, uint16_t{2}}) {
    const qze::BootRequest r = Check(drive);
    EXPECT_EQ(uint16_t{r.wStatus}, qze::kBootStatusCannotRead) << drive;
    EXPECT_EQ(uint16_t{r.wOsError}, platform::kErrInvalidDrive) << drive;
  }
  setenv("QZE_DISKS", (dir_.path() / "missing.img").c_str(), 1);
  EXPECT_EQ(uint16_t{Check().wOsError}, platform::kErrFileNotFound);
  WriteBytes(dir_.path() / "short.img", std::string(100, 'x'));  // shorter than a sector
  setenv("QZE_DISKS", (dir_.path() / "short.img").c_str(), 1);
  EXPECT_EQ(uint16_t{Check().wStatus}, qze::kBootStatusCannotRead);
}

TEST_F(BootCommands, FindingsInTheRecordAndInAPartitionsFirstSector) {
  const std::string original = BootSector(UnknownCode());
  const std::string infected = BootSector(kBootVirusCode);
  const struct {
    const char* name;
    std::map<uint64_t, std::string> sectors;
    uint64_t sectorCount;
    const char* detection;
    uint16_t isCode, repairable, track;
    uint8_t head, sector;
    uint32_t warnings;
  } cases[] = {
      {"code, original kept", {{0, infected}, {6, original}}, 2100, "BOOT/QzTest.A", 1, 1, 0, 0, 1, 0},
      {"tables differ",
       {{0, infected}, {6, BootSector(UnknownCode(), PartitionTable(63))}},
       2100,
       "BOOT/QzTest.A",
       1,
       1,
       0,
       0,
       1,
       qze::kBootWarnPartitionsDiffer},
      {"original beyond the disk", {{0, infected}}, 3, "BOOT/QzTest.A", 1, 0, 0, 0, 1, 0},
      {"pattern", {{0, BootSector("\x33\xC0 " + kBootVirusPattern)}}, 2100, "BOOT/QzTest.B", 0, 0, 0, 0, 1, 0},
      {"in the partition",
       {{0, original}, {2048, BootSector(kBootVirusCode, "")}, {6, BootSector("VBR")}},
       2100,
       "BOOT/QzTest.A",
       1,
       1,
       0,
       32,
       33,
       qze::kBootWarnParameterBlocksDiffer},
  };
  for (const auto& c : cases) {
    UseDisks({DiskImage(c.sectors, c.sectorCount)});
    const qze::BootRequest r = Check();
    EXPECT_EQ(uint32_t{r.fFound}, 1u) << c.name;
    EXPECT_STREQ(r.szDetection, c.detection) << c.name;
    EXPECT_EQ(uint16_t{r.wIsCode}, c.isCode) << c.name;
    EXPECT_EQ(uint16_t{r.wRepairable}, c.repairable) << c.name;
    EXPECT_EQ(uint16_t{r.wTrack}, c.track) << c.name;
    EXPECT_EQ(uint8_t{r.bHead}, c.head) << c.name;
    EXPECT_EQ(uint8_t{r.bSector}, c.sector) << c.name;
    EXPECT_EQ(uint32_t{r.dwWarnings}, c.warnings) << c.name;
    EXPECT_EQ(uint32_t{r.dwClass}, 0u) << c.name;
  }
}

TEST_F(BootCommands, RepairPutsTheOriginalBackWithTheCurrentTable) {
  const std::string original = BootSector(UnknownCode(), PartitionTable(63));
  const std::string infected = BootSector(kBootVirusCode, PartitionTable(2048));
  UseDisks({DiskImage({{0, infected}, {6, original}})});
  qze::BootRequest r = Check();
  ASSERT_EQ(uint32_t{r.fFound}, 1u);
  EXPECT_EQ(engine_.Call(&r, qze::CmdRepairBoot), 0);
  EXPECT_EQ(uint16_t{r.wStatus}, 0);
  EXPECT_EQ(SectorOf(Disk(0), 0), BootSector(UnknownCode(), PartitionTable(2048)));
  EXPECT_EQ(SectorOf(Disk(0), 6), original);
  r = Check();
  EXPECT_EQ(uint32_t{r.fFound}, 0u);
  EXPECT_EQ(uint32_t{r.dwClass}, qze::kBootClassUnknown);
  // Nothing left to remove: nothing is written.
  EXPECT_EQ(engine_.Call(&r, qze::CmdRepairBoot), 0);
  EXPECT_EQ(uint16_t{r.wStatus}, qze::kBootStatusCannotWrite);
}

TEST_F(BootCommands, AnOriginalWithoutBootMarkOrInfectedItselfIsNotWritten) {
  for (const std::string& original : {BootSector(UnknownCode(), "", false), BootSector(kBootVirusCode)}) {
    const std::string image = DiskImage({{0, BootSector(kBootVirusCode)}, {6, original}});
    UseDisks({image});
    qze::BootRequest r = Check();
    ASSERT_EQ(uint16_t{r.wRepairable}, 1);
    EXPECT_EQ(engine_.Call(&r, qze::CmdRepairBoot), 0);
    EXPECT_EQ(uint16_t{r.wStatus}, qze::kBootStatusBadOriginalPattern);
    EXPECT_EQ(Disk(0), image);
  }
}

TEST_F(BootCommands, KnownBootCodeIsNoVirusName) {
  qze::VirusNameList list{};
  ASSERT_EQ(engine_.Call(&list, qze::CmdListVirusNames), 0);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < list.dwCount; ++i) {
    names.emplace_back(reinterpret_cast<const char*>(list.ppNames[i] + 1), list.ppNames[i][0]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"BOOT/QzTest.A", "BOOT/QzTest.B", "File.Only"}));
}

}  // namespace
}  // namespace qz::test
