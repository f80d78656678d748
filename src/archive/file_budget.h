// What one file given to the archive walk may cost, with everything nested
// inside it: wall-clock time and objects (members at every depth, empty
// ones included). A hostile file of a few KB can hold millions of members,
// or a thousand programs each worth a long emulation; past its budget the
// file is reported as not scanned completely and the run goes on.
#pragma once

#include <chrono>
#include <cstdint>

namespace qz {

// Defaults: QZCLS_FILE_SECONDS seconds (default 10) plus 4 per MB of the
// file, and QZCLS_FILE_OBJECTS objects (default 1,000,000).
inline constexpr uint64_t kDefaultFileSeconds = 10;
inline constexpr uint64_t kFileSecondsPerMb = 4;
inline constexpr uint64_t kDefaultFileObjects = 1000000;

class FileBudget {
 public:
  enum class Spent { kNo, kTime, kObjects };

  // The budget of a file of `fileBytes` bytes, from the run's settings.
  explicit FileBudget(uint64_t fileBytes);
  FileBudget(std::chrono::steady_clock::duration time, uint64_t objects);

  // Counts one more object; what is used up once it is counted.
  Spent Charge();
  // What was used up so far (kNo while the walk may go on).
  Spent spent() const { return spent_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  uint64_t objectsLeft_;
  Spent spent_ = Spent::kNo;
};

}  // namespace qz
