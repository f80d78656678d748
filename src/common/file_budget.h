// What one file given to the archive walk may cost, with everything nested
// inside it: wall-clock time, objects (members at every depth, empty ones
// included) and the time spent emulating unpacking stubs. A hostile file of
// a few KB can hold millions of members, or a thousand programs each worth
// a long emulation; past its budget the file is reported as not scanned
// completely and the run goes on.
#pragma once

#include <chrono>
#include <cstdint>

namespace qz {

// Defaults: QZCLS_FILE_SECONDS seconds (default 10) plus 4 per MB of the
// file, the safety net; QZCLS_FILE_OBJECTS objects (default 10,000) plus
// 1,000 per KB of the file; QZCLS_FILE_EMULATION_MS milliseconds of
// emulation (default 500) plus 10 per KB. The work budgets scale with the
// file, so a small hostile file ends long before the wall clock runs out.
inline constexpr uint64_t kDefaultFileSeconds = 10;
inline constexpr uint64_t kFileSecondsPerMb = 4;
inline constexpr uint64_t kDefaultFileObjects = 10000;
inline constexpr uint64_t kFileObjectsPerKb = 1000;
inline constexpr uint64_t kDefaultFileEmulationMs = 500;
inline constexpr uint64_t kFileEmulationMsPerKb = 10;

class FileBudget {
 public:
  enum class Spent { kNo, kTime, kObjects };

  // The budget of a file of `fileBytes` bytes, from the run's settings.
  explicit FileBudget(uint64_t fileBytes);
  FileBudget(std::chrono::steady_clock::duration time, uint64_t objects,
             std::chrono::steady_clock::duration emulation);

  // Counts one more object; what is used up once it is counted.
  Spent Charge();
  // Counts the time of a scan that emulated a stub; once the file's
  // emulation time is used up the next Charge answers kTime.
  void ChargeEmulation(std::chrono::steady_clock::duration spent);
  // What was used up so far (kNo while the walk may go on).
  Spent spent() const { return spent_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  uint64_t objectsLeft_;
  std::chrono::steady_clock::duration emulationLeft_;
  Spent spent_ = Spent::kNo;
};

// Charges the scan started at `start` to `budget` when its answer's
// information bits say it emulated a stub.
void ChargeScanToBudget(FileBudget* budget, std::chrono::steady_clock::time_point start, uint32_t answerInfo);

}  // namespace qz
