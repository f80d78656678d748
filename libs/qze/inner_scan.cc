#include "inner_scan.h"

#include <algorithm>
#include <vector>

#include "emulation_unpacker.h"
#include "packer_recognition.h"
#include "pe_layout.h"
#include "platform/child_process.h"
#include "platform/little_endian.h"
#include "platform/random_access_file.h"
#include "upx_unpacker.h"

namespace qze {
namespace {

// What an embedded program's headers take at most: a DOS header whose
// e_lfanew is at most kMaxEmbeddedLfanew, the PE headers and 96 sections.
constexpr size_t kHeaderRead = kMaxEmbeddedLfanew + 0x10000 + 96 * 40;

// What a child process answers: found and destroyed, the detection, then
// the body signature and the match start, each with a flag of presence.
constexpr size_t kResultBytes = 2 + 4 + 1 + 8 + 1 + 8;
// Well above the emulation's own time limit and the scans of its images.
constexpr int kChildTimeoutMs = 5000;

std::vector<uint8_t> EncodeResult(const InnerScanResult& r) {
  std::vector<uint8_t> b(kResultBytes, 0);
  b[0] = r.found;
  b[1] = r.destroyed;
  qz::platform::StoreLe<uint32_t>(&b[2], r.detection);
  b[6] = r.body.has_value();
  qz::platform::StoreLe<uint64_t>(&b[7], r.body.value_or(0));
  b[15] = r.match_start.has_value();
  qz::platform::StoreLe<uint64_t>(&b[16], r.match_start.value_or(0));
  return b;
}

void DecodeResult(std::span<const uint8_t> b, InnerScanResult* r) {
  if (b.size() != kResultBytes) return;
  r->found = b[0] != 0;
  r->destroyed = r->destroyed || b[1] != 0;
  r->detection = qz::platform::Le32(b, 2);
  r->body = b[6] ? std::optional<size_t>(qz::platform::Le64(b, 7)) : std::nullopt;
  r->match_start = b[15] ? std::optional<uint64_t>(qz::platform::Le64(b, 16)) : std::nullopt;
}

class InnerScan {
 public:
  InnerScan(Matcher* matcher, const Definitions& defs) : matcher_(matcher), defs_(defs) {}

  // Scans `bytes` as an object at `depth`, then what lies inside it.
  bool ScanObject(std::span<const uint8_t> bytes, int depth) {
    if (objects_left_ == 0) return false;
    --objects_left_;
    ScanOutcome outcome;
    matcher_->ScanBytes(bytes, &outcome);
    if (outcome.found && (defs_.detections[outcome.detection].flags & vdf::kDetectionRemnant)) {
      result_.destroyed = true;
    } else if (outcome.found) {
      result_.found = true;
      result_.detection = outcome.detection;
      result_.body = outcome.body;
      result_.match_start = outcome.match_start;
      return true;
    }
    return LookInside(bytes, depth);
  }

  bool LookInside(std::span<const uint8_t> bytes, int depth) {
    if (depth >= kMaxInnerDepth) return false;
    if (IsPackedProgram(bytes.first(std::min<size_t>(bytes.size(), 1 << 20))) && ScanUnpacked(bytes, depth)) {
      return true;
    }
    for (const uint64_t at : FindEmbeddedPrograms(bytes)) {
      const auto carved = CarveProgram(bytes.subspan(at));
      if (carved && ScanObject(*carved, depth + 1)) return true;
    }
    return false;
  }

  // The rebuilt UPX program, or else each image the emulation dumps.
  bool ScanUnpacked(std::span<const uint8_t> file, int depth) {
    if (const auto image = UnpackUpx(file)) return ScanObject(*image, depth + 1);
    if (emulations_left_ <= 0) return false;
    --emulations_left_;
    return EmulateInChild(file, depth);
  }

  // The emulator aborts its process on some code it cannot translate, so
  // the emulation, and the scans of its images, run in a child process that
  // hands back only its result.
  bool EmulateInChild(std::span<const uint8_t> file, int depth) {
    std::vector<uint8_t> answer;
    const int err = qz::platform::RunInChild(
        [&] {
          EmulateUnpacking(file, ConfiguredEmulationLimits(), [&](std::span<const uint8_t> image) {
            return ScanObject(image, depth + 1);
          });
          return EncodeResult(result_);
        },
        kResultBytes, kChildTimeoutMs, &answer);
    if (err == 0) DecodeResult(answer, &result_);
    return result_.found;
  }

  const InnerScanResult& result() const { return result_; }

 private:
  Matcher* matcher_;
  const Definitions& defs_;
  int objects_left_ = kMaxInnerObjects;
  int emulations_left_ = kMaxEmulations;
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
  const auto layout = ReadPeLayout(*out);
  if (!layout) return false;
  const uint64_t extent = PeFileExtent(*layout, available, false);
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
                                 const EmbeddedProgramFinder& finder) {
  if (!packed && finder.found().empty() && finder.unchecked().empty()) return {};
  InnerScan scan(matcher, defs);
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

InnerScanResult ScanInsideBytes(Matcher* matcher, const Definitions& defs,
                                std::span<const uint8_t> bytes) {
  InnerScan scan(matcher, defs);
  scan.LookInside(bytes, 0);
  return scan.result();
}

}  // namespace qze
