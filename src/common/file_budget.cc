#include "common/file_budget.h"

#include <algorithm>

#include "common/number_setting.h"
#include "qze/engine_records.h"

namespace qz {
namespace {

// Far beyond any budget (about 30 years, 10^9 objects); keeps the clock's
// sums from overflowing.
constexpr uint64_t kLargestSetting = 1000000000;

// `base` plus `perUnit` for each unit of the file, capped at kLargestSetting.
uint64_t Scaled(uint64_t base, uint64_t units, uint64_t perUnit) {
  return std::min(kLargestSetting, base + std::min(kLargestSetting, units) * perUnit);
}

std::chrono::steady_clock::duration TimeFor(uint64_t fileBytes) {
  static const uint64_t floor = NumberSetting("QZCLS_FILE_SECONDS", kDefaultFileSeconds, kLargestSetting);
  return std::chrono::seconds(static_cast<int64_t>(Scaled(floor, fileBytes >> 20, kFileSecondsPerMb)));
}

uint64_t ObjectsFor(uint64_t fileBytes) {
  static const uint64_t base = NumberSetting("QZCLS_FILE_OBJECTS", kDefaultFileObjects, kLargestSetting);
  return Scaled(base, fileBytes >> 10, kFileObjectsPerKb);
}

std::chrono::steady_clock::duration EmulationFor(uint64_t fileBytes) {
  static const uint64_t base = NumberSetting("QZCLS_FILE_EMULATION_MS", kDefaultFileEmulationMs, kLargestSetting);
  return std::chrono::milliseconds(static_cast<int64_t>(Scaled(base, fileBytes >> 10, kFileEmulationMsPerKb)));
}

}  // namespace

FileBudget::FileBudget(uint64_t fileBytes)
    : FileBudget(TimeFor(fileBytes), ObjectsFor(fileBytes), EmulationFor(fileBytes)) {}

FileBudget::FileBudget(std::chrono::steady_clock::duration time, uint64_t objects,
                       std::chrono::steady_clock::duration emulation)
    : deadline_(std::chrono::steady_clock::now() + time), objectsLeft_(objects), emulationLeft_(emulation) {}

FileBudget::Spent FileBudget::Charge() {
  if (spent_ != Spent::kNo) return spent_;
  if (objectsLeft_ == 0) {
    spent_ = Spent::kObjects;
  } else {
    --objectsLeft_;
    if (emulationLeft_ <= std::chrono::steady_clock::duration::zero() ||
        std::chrono::steady_clock::now() >= deadline_) {
      spent_ = Spent::kTime;
    }
  }
  return spent_;
}

void FileBudget::ChargeEmulation(std::chrono::steady_clock::duration spent) { emulationLeft_ -= spent; }

void ChargeScanToBudget(FileBudget* budget, std::chrono::steady_clock::time_point start, uint32_t answerInfo) {
  if ((answerInfo & qze::kInfoEmulated) != 0) budget->ChargeEmulation(std::chrono::steady_clock::now() - start);
}

}  // namespace qz
