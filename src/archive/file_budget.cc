/*
 * Limits the work on one file by a deadline and an object count, both fixed at construction; each
 * charge tests them, and the first one exhausted stays the answer.
 */
#include "archive/file_budget.h"

#include <algorithm>

#include "common/number_setting.h"

namespace qz {
namespace {

// Far beyond any budget (about 30 years, 10^9 objects); keeps the clock's
// sums from overflowing.
constexpr uint64_t kLargestSetting = 1000000000;

std::chrono::steady_clock::duration TimeFor(uint64_t fileBytes) {
  // Read once, at the first call; later changes to the setting have no effect.
  static const uint64_t floor = NumberSetting("QZCLS_FILE_SECONDS", kDefaultFileSeconds, kLargestSetting);
  // Rounds down: a file under 1 MiB gets the floor alone.
  const uint64_t megabytes = fileBytes >> 20;
  const uint64_t seconds =
      std::min(kLargestSetting, floor + std::min(kLargestSetting, megabytes) * kFileSecondsPerMb);
  return std::chrono::seconds(static_cast<int64_t>(seconds));
}

uint64_t Objects() {
  static const uint64_t objects = NumberSetting("QZCLS_FILE_OBJECTS", kDefaultFileObjects, kLargestSetting);
  return objects;
}

}  // namespace

FileBudget::FileBudget(uint64_t fileBytes) : FileBudget(TimeFor(fileBytes), Objects()) {}

FileBudget::FileBudget(std::chrono::steady_clock::duration time, uint64_t objects)
    : deadline_(std::chrono::steady_clock::now() + time), objectsLeft_(objects) {}

FileBudget::Spent FileBudget::Charge() {
  if (spent_ != Spent::kNo) return spent_;
  // Tested before the decrement, so a limit of 2 allows two charges and the third answers
  // kObjects, if time lasts.
  if (objectsLeft_ == 0) {
    spent_ = Spent::kObjects;
  } else {
    --objectsLeft_;
    if (std::chrono::steady_clock::now() >= deadline_) spent_ = Spent::kTime;
  }
  return spent_;
}

}  // namespace qz
