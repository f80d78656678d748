#include "boot/boot_check.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "boot/boot_sector.h"
#include "boot/disks.h"
#include "match/body_match.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/random_access_file.h"

namespace qze {
namespace {

namespace platform = qz::platform;
using boot::Sector;

class Scratch {
 public:
  explicit Scratch(const hs_database_t* db) {
    if (db && hs_alloc_scratch(db, &scratch_) != HS_SUCCESS) scratch_ = nullptr;
  }
  ~Scratch() { hs_free_scratch(scratch_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  hs_scratch_t* get() const { return scratch_; }

 private:
  hs_scratch_t* scratch_ = nullptr;
};

// What the boot signatures say about one sector.
struct SectorVerdict {
  std::optional<uint32_t> virus;  // the detection
  bool known = false;             // a known boot loader's code
};

struct SectorMatch {
  const Definitions* defs;
  SectorVerdict verdict;
};

int OnBootMatch(unsigned int id, unsigned long long from, unsigned long long to, unsigned int, void* context) {
  auto* m = static_cast<SectorMatch*>(context);
  if (id >= m->defs->bodies.size()) return 0;
  const vdf::BodySignature& b = m->defs->bodies[id];
  std::optional<uint64_t> start;
  if (b.target != vdf::Target::kBoot || !MatchPlaceFits(b, from, to, boot::kSectorSize, nullptr, &start)) return 0;
  if (m->defs->detections[b.detection].flags & vdf::kDetectionKnownBoot) {
    m->verdict.known = true;
    return 0;
  }
  m->verdict.virus = b.detection;
  return 1;  // the first virus decides
}

SectorVerdict MatchSector(const Definitions& defs, const Scratch& scratch, const Sector& sector) {
  SectorMatch match{&defs, {}};
  if (defs.bootDatabase && scratch.get()) {
    hs_scan(defs.bootDatabase.get(), reinterpret_cast<const char*>(sector.data()),
            static_cast<unsigned int>(sector.size()), 0, scratch.get(), OnBootMatch, &match);
  }
  return match.verdict;
}

int ReadSector(const platform::RandomAccessFile& disk, uint64_t lba, Sector* sector) {
  size_t got = 0;
  if (int err = disk.ReadAt(lba * boot::kSectorSize, sector->data(), sector->size(), &got)) return err;
  return got == sector->size() ? 0 : platform::kErrReadFault;
}

struct Finding {
  uint64_t lba = 0;
  Sector sector{};
  uint32_t detection = 0;
  // The original sector where the detection's recipe says the virus keeps it.
  std::optional<Sector> original;
  uint64_t originalLba = 0;
};

struct Examination {
  std::wstring disk;
  Sector mbr{};
  bool known = false;
  std::optional<Finding> finding;
};

void FindOriginal(const Definitions& defs, const platform::RandomAccessFile& disk, Finding* finding) {
  const uint32_t recipe = defs.detections[finding->detection].recipe;
  if (recipe == vdf::kNoRecipe || defs.recipes[recipe].kind != vdf::RecipeKind::kBootRestore) return;
  const uint64_t where = defs.recipes[recipe].source;
  const boot::TrackHeadSector place{static_cast<uint32_t>(where >> 16 & 0xFFFF), static_cast<uint8_t>(where >> 8),
                                    static_cast<uint8_t>(where)};
  if (place.sector == 0 || place.sector > boot::kSectorsPerTrack) return;
  finding->originalLba = boot::ToLba(place);
  Sector original;
  if (finding->originalLba != finding->lba && ReadSector(disk, finding->originalLba, &original) == 0) {
    finding->original = original;
  }
}

// Reads and matches the master boot record of hard disk `drive`, and when
// it is clean the first sectors of its partitions. 0 or a system error.
int Examine(const Definitions& defs, uint16_t drive, Examination* ex) {
  if (drive < 0x80) return platform::kErrInvalidDrive;
  const std::vector<std::wstring> disks = HardDisks();
  if (static_cast<size_t>(drive - 0x80) >= disks.size()) return platform::kErrInvalidDrive;
  ex->disk = disks[drive - 0x80];
  platform::RandomAccessFile disk;
  if (int err = disk.Open(ex->disk)) return err;
  if (int err = ReadSector(disk, 0, &ex->mbr)) return err;
  const Scratch scratch(defs.bootDatabase.get());
  const SectorVerdict verdict = MatchSector(defs, scratch, ex->mbr);
  ex->known = verdict.known;
  if (verdict.virus) {
    ex->finding = Finding{0, ex->mbr, *verdict.virus, std::nullopt, 0};
  } else if (boot::HasBootMark(ex->mbr) && boot::HasValidPartitionTable(ex->mbr)) {
    for (const uint32_t start : boot::PartitionStarts(ex->mbr)) {
      Sector sector;
      if (ReadSector(disk, start, &sector) != 0) continue;  // a table pointing beyond the disk
      if (const SectorVerdict v = MatchSector(defs, scratch, sector); v.virus) {
        ex->finding = Finding{start, sector, *v.virus, std::nullopt, 0};
        break;
      }
    }
  }
  if (ex->finding) FindOriginal(defs, disk, &*ex->finding);
  return 0;
}

void ClearAnswer(BootRequest* r) {
  r->fFound = 0;
  std::memset(r->szDetection, 0, sizeof r->szDetection);
  r->wIsCode = r->wRepairable = r->wStatus = r->wOsError = 0;
  r->dwWarnings = r->dwClass = 0;
  std::memset(r->abSector, 0, sizeof r->abSector);
  r->wTrack = 0;
  r->bHead = 0;
  r->bSector = 1;
}

void SetPlace(uint64_t lba, BootRequest* r) {
  const boot::TrackHeadSector place = boot::FromLba(lba);
  r->wTrack = static_cast<uint16_t>(std::min<uint32_t>(place.track, 0xFFFF));
  r->bHead = place.head;
  r->bSector = place.sector;
}

void CopyName(const Definitions& defs, uint32_t detection, BootRequest* r) {
  const uint8_t* name = defs.names[detection];
  size_t n = std::min<size_t>(name[0], sizeof r->szDetection - 1);
  while (n > 0 && n < name[0] && (name[1 + n] & 0xC0) == 0x80) --n;  // no cut UTF-8 sequence
  std::memcpy(r->szDetection, name + 1, n);
}

void ReportFinding(const Definitions& defs, const Finding& f, BootRequest* r) {
  r->fFound = 1;
  CopyName(defs, f.detection, r);
  r->wIsCode = defs.detections[f.detection].type == kDetectionCode ? 1 : 0;
  std::memcpy(r->abSector, f.sector.data(), f.sector.size());
  SetPlace(f.lba, r);
  if (!boot::HasBootMark(f.sector)) r->dwWarnings |= kBootWarnNotBootRecord;
  if (!f.original) return;
  r->wRepairable = 1;
  const auto now = boot::KeptRegion(f.sector, f.lba);
  const auto before = boot::KeptRegion(*f.original, f.lba);
  if (!std::equal(now.begin(), now.end(), before.begin())) {
    r->dwWarnings |= f.lba == 0 ? kBootWarnPartitionsDiffer : kBootWarnParameterBlocksDiffer;
  }
}

uint32_t ClassOf(const Examination& ex) {
  if (boot::IsConstant(ex.mbr)) return kBootClassConstant;
  const bool marked = boot::HasBootMark(ex.mbr);
  if (ex.known || (marked && boot::HasEmptyCodeArea(ex.mbr))) return kBootClassKnownCode;
  return marked ? kBootClassUnknown : kBootClassNone;
}

void ReportRecord(const Examination& ex, BootRequest* r) {
  std::memcpy(r->abSector, ex.mbr.data(), ex.mbr.size());
  r->dwClass = ClassOf(ex);
  if (!boot::HasBootMark(ex.mbr)) {
    r->dwWarnings |= kBootWarnNotBootRecord;
  } else if (!boot::HasValidPartitionTable(ex.mbr)) {
    r->dwWarnings |= kBootWarnNoBootPattern;
  }
}

void Fail(uint16_t status, int err, BootRequest* r) {
  r->wStatus = status;
  r->wOsError = static_cast<uint16_t>(err);
}

int WriteSector(const std::wstring& path, uint64_t lba, const Sector& sector) {
  platform::File disk;
  if (int err = platform::OpenForUpdate(path, &disk)) return err;
  if (int err = disk.Seek(lba * boot::kSectorSize)) return err;
  if (int err = disk.Write(sector.data(), sector.size())) return err;
  if (int err = disk.Sync()) return err;
  return disk.Close();
}

}  // namespace

uint16_t CheckBootRecord(const Definitions& defs, BootRequest* request) {
  ClearAnswer(request);
  Examination ex;
  if (int err = Examine(defs, request->wDrive, &ex)) {
    Fail(kBootStatusCannotRead, err, request);
    return kResultOk;
  }
  if (ex.finding) {
    ReportFinding(defs, *ex.finding, request);
  } else {
    ReportRecord(ex, request);
  }
  return kResultOk;
}

uint16_t RepairBootRecord(const Definitions& defs, BootRequest* request) {
  request->wStatus = request->wOsError = 0;
  Examination ex;
  if (int err = Examine(defs, request->wDrive, &ex)) {
    Fail(kBootStatusCannotRead, err, request);
    return kResultOk;
  }
  // Nothing written: the virus is gone or the definitions cannot remove it.
  if (!ex.finding || !ex.finding->original) {
    Fail(kBootStatusCannotWrite, platform::kErrNotSupported, request);
    return kResultOk;
  }
  const Finding& f = *ex.finding;
  const Sector repaired = boot::MergeKeptRegion(*f.original, f.sector, f.lba);
  // An original without the boot mark, or one that is infected itself, is
  // not worth writing back.
  if (!boot::HasBootMark(*f.original) || MatchSector(defs, Scratch(defs.bootDatabase.get()), repaired).virus) {
    Fail(kBootStatusBadOriginalPattern, 0, request);
    return kResultOk;
  }
  if (int err = WriteSector(ex.disk, f.lba, repaired)) {
    Fail(kBootStatusCannotWrite, err, request);
  }
  return kResultOk;
}

}  // namespace qze
