// The temporary files that exist at a moment of the run, so that a signal
// that ends it (SIGTERM from a time-out or a service manager, SIGHUP when
// its terminal goes) removes them before the process ends: an extracted
// member must not stay behind in the temporary directory.
#pragma once

#include <string>

namespace qz {

// Registers `path` for as long as it lives; create the file after it and
// remove the file before it ends. A path longer than a slot, or one that
// finds every slot taken, is not registered (it is then only removed by the
// run itself).
class TempFileRegistration {
 public:
  explicit TempFileRegistration(const std::wstring& path);
  ~TempFileRegistration();
  TempFileRegistration(const TempFileRegistration&) = delete;
  TempFileRegistration& operator=(const TempFileRegistration&) = delete;

 private:
  int slot_ = -1;
};

// SIGTERM and SIGHUP remove the registered files, then end the process as
// the signal would have.
void RemoveTempFilesOnTermination();

}  // namespace qz
