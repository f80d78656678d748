#include "inner_scan.h"

#include <algorithm>
#include <vector>

#include "pe/pe_layout.h"
#include "platform/random_access_file.h"
#include "unpack/embedded_archives.h"
#include "unpack/emulation_unpacker.h"
#include "unpack/packer_recognition.h"
#include "unpack/unpack_helper_client.h"
#include "unpack/upx_unpacker.h"

namespace qze {
namespace {

// What an embedded program's headers take at most: a DOS header whose
// e_lfanew is at most kMaxEmbeddedLfanew, the PE headers and 96 sections.
constexpr size_t kHeaderRead = kMaxEmbeddedLfanew + 0x10000 + 96 * 40;

class InnerScan {
 public:
  InnerScan(Matcher* matcher, const Definitions& defs, std::span<const uint8_t> containers = {})
      : matcher_(matcher), defs_(defs), containers_(containers) {}

  // Scans `bytes` as an object at `depth`, then what lies inside it;
  // `unpacked` says it is the image an unpacker made.
  bool ScanObject(std::span<const uint8_t> bytes, int depth, bool unpacked = false) {
    if (objectsLeft_ == 0) return false;
    --objectsLeft_;
    ScanOutcome outcome;
    matcher_->ScanBytes(bytes, &outcome, containers_);
    if (outcome.found && (defs_.detections[outcome.detection].flags & vdf::kDetectionRemnant)) {
      result_.destroyed = true;
    } else if (outcome.found) {
      result_.found = true;
      result_.detection = outcome.detection;
      result_.body = outcome.body;
      result_.matchStart = outcome.matchStart;
      return true;
    }
    return LookInside(bytes, depth, unpacked);
  }

  bool LookInside(std::span<const uint8_t> bytes, int depth, bool unpacked = false) {
    if (depth >= kMaxInnerDepth) return false;
    if (IsPackedProgram(bytes.first(std::min<size_t>(bytes.size(), 1 << 20))) && ScanUnpacked(bytes, depth)) {
      return true;
    }
    for (const uint64_t at : FindEmbeddedPrograms(bytes)) {
      const auto carved = CarveProgram(bytes.subspan(at));
      if (carved && ScanObject(*carved, depth + 1)) return true;
    }
    // The archive library sees files only: a zip that only the unpacked
    // image holds is read here.
    return unpacked && ReadEmbeddedZipMembers(bytes, kMaxInnerObjectSize, [&](std::span<const uint8_t> member) {
             return ScanObject(member, depth + 1);
           });
  }

  // The rebuilt UPX program, or else each image the emulation dumps.
  bool ScanUnpacked(std::span<const uint8_t> file, int depth) {
    if (const auto image = UnpackUpx(file)) return ScanObject(*image, depth + 1, true);
    if (emulationsLeft_ <= 0) return false;
    --emulationsLeft_;
    return Emulate(file, depth);
  }

  // The emulator aborts its process on some code it cannot translate, so
  // the stub is emulated in the helper program; its images are scanned
  // here as it hands them over. An emulation that did not come to its end
  // leaves the file not scanned completely, unless something is found.
  bool Emulate(std::span<const uint8_t> file, int depth) {
    const bool ended =
        EmulateInHelper(UnpackHelperPath(), {}, file, ConfiguredEmulationLimits(),
                        [&](std::span<const uint8_t> image) { return ScanObject(image, depth + 1, true); });
    result_.emulated = true;
    if (!ended) result_.emulationFailed = true;
    return result_.found;
  }

  const InnerScanResult& result() const { return result_; }

 private:
  Matcher* matcher_;
  const Definitions& defs_;
  std::span<const uint8_t> containers_;
  int objectsLeft_ = kMaxInnerObjects;
  int emulationsLeft_ = kMaxEmulations;
  InnerScanResult result_;
};

// Reads `length` bytes from `offset`; false when they are not all there.
bool ReadExactly(const qz::platform::RandomAccessFile& file, uint64_t offset, size_t length,
                 std::vector<uint8_t>* out) {
  out->resize(length);
  size_t got = 0;
  if (file.ReadAt(offset, out->data(), length, &got) != 0) return false;
  out->resize(got);
  return got == length;
}

// The embedded program whose DOS header stands at `at` of `file`, read
// from the file: its headers first, then as much as they say it takes.
bool ReadEmbedded(const qz::platform::RandomAccessFile& file, uint64_t file_size, uint64_t at,
                  std::vector<uint8_t>* out) {
  const uint64_t available = file_size - std::min(file_size, at);
  if (!ReadExactly(file, at, static_cast<size_t>(std::min<uint64_t>(available, kHeaderRead)), out)) {
    return false;
  }
  const auto layout = qz::pe::ReadPeLayout(*out);
  if (!layout) return false;
  const uint64_t extent = qz::pe::PeFileExtent(*layout, available, false);
  if (extent > kMaxInnerObjectSize) return false;
  if (extent <= out->size()) {
    out->resize(static_cast<size_t>(extent));
    return true;
  }
  return ReadExactly(file, at, static_cast<size_t>(extent), out);
}

}  // namespace

InnerScanResult ScanInnerObjects(Matcher* matcher, const Definitions& defs,
                                 const qz::platform::RandomAccessFile& file, uint64_t file_size, bool packed,
                                 const EmbeddedProgramFinder& finder, std::span<const uint8_t> containers) {
  if (!packed && finder.found().empty() && finder.unchecked().empty()) return {};
  InnerScan scan(matcher, defs, containers);
  std::vector<uint8_t> bytes;
  if (packed && file_size <= kMaxInnerObjectSize && ReadExactly(file, 0, file_size, &bytes) &&
      scan.ScanUnpacked(bytes, 0)) {
    return scan.result();
  }
  std::vector<uint64_t> places = finder.found();
  places.insert(places.end(), finder.unchecked().begin(), finder.unchecked().end());
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  size_t carved = 0;
  for (const uint64_t at : places) {
    if (carved == kMaxEmbeddedPrograms) break;
    if (!ReadEmbedded(file, file_size, at, &bytes)) continue;
    ++carved;
    if (scan.ScanObject(bytes, 1)) break;
  }
  return scan.result();
}

InnerScanResult ScanInsideBytes(Matcher* matcher, const Definitions& defs, std::span<const uint8_t> bytes) {
  InnerScan scan(matcher, defs);
  scan.LookInside(bytes, 0);
  return scan.result();
}

}  // namespace qze
