// Makes exactly one call of the platform's file operations fail, so that
// tests reach every failure path: install failing operations in g_FileOps,
// then set g_calls_left to the number of their calls (counted together) that
// still succeed. The operations not installed keep working.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/file_ops.h"

namespace qz::file_faults {

using platform::File;
using platform::kSystemFileOps;

inline int g_calls_left = 0;

// True for the one call that follows g_calls_left successful ones.
inline bool Due() { return g_calls_left-- == 0; }
// Whether the failing call was reached.
inline bool Triggered() { return g_calls_left < 0; }

inline int FailOpen(File* f, const std::wstring& p, int m, unsigned perm) {
  return Due() ? platform::kErrAccessDenied : kSystemFileOps.open(f, p, m, perm);
}
inline int FailOpenIn(File* f, const platform::Directory& d, const std::wstring& n, int m, unsigned perm) {
  return Due() ? platform::kErrAccessDenied : kSystemFileOps.open_in(f, d, n, m, perm);
}
// The file is closed all the same; only the result says it failed.
inline int FailClose(File* f) {
  const int rc = kSystemFileOps.close(f);
  return Due() ? platform::kErrWriteFault : rc;
}
inline int FailRead(File* f, void* b, size_t c, size_t* g) {
  return Due() ? (*g = 0, platform::kErrReadFault) : kSystemFileOps.read(f, b, c, g);
}
inline int FailWrite(File* f, const void* b, size_t c, size_t* w) {
  return Due() ? (*w = 0, platform::kErrDiskFull) : kSystemFileOps.write(f, b, c, w);
}
// Half of the bytes go out before the disk is full: a partial write.
inline int FailWriteHalfway(File* f, const void* b, size_t c, size_t* w) {
  if (!Due()) return kSystemFileOps.write(f, b, c, w);
  kSystemFileOps.write(f, b, c / 2, w);
  return platform::kErrDiskFull;
}
inline int FailSeek(File* f, uint64_t o, int origin) {
  return Due() ? platform::kErrGenFailure : kSystemFileOps.seek(f, o, origin);
}
inline int FailLength(File* f, uint64_t* l) {
  return Due() ? platform::kErrGenFailure : kSystemFileOps.length(f, l);
}
inline int FailTruncate(File* f, uint64_t l) {
  return Due() ? platform::kErrGenFailure : kSystemFileOps.truncate(f, l);
}
inline int FailSync(File* f) { return Due() ? platform::kErrWriteFault : kSystemFileOps.sync(f); }
inline int FailRemove(const std::wstring& p) {
  return Due() ? platform::kErrAccessDenied : kSystemFileOps.remove(p);
}
inline int FailRemoveIn(const platform::Directory& d, const std::wstring& n) {
  return Due() ? platform::kErrAccessDenied : kSystemFileOps.remove_in(d, n);
}
inline int FailRenameIn(const platform::Directory& d, const std::wstring& a, const std::wstring& b) {
  return Due() ? platform::kErrAccessDenied : kSystemFileOps.rename_in(d, a, b);
}
inline int FailAdoptIdentity(File* to, File* from) {
  return Due() ? platform::kErrAccessDenied : kSystemFileOps.adopt_identity(to, from);
}
inline int FailRename(const std::wstring& a, const std::wstring& b) {
  return Due() ? platform::kErrAccessDenied : kSystemFileOps.rename(a, b);
}
inline int FailReplace(const std::wstring& a, const std::wstring& b) {
  return Due() ? platform::kErrAccessDenied : kSystemFileOps.replace(a, b);
}
inline int FailSyncDirectory(const std::wstring& p) {
  return Due() ? platform::kErrWriteFault : kSystemFileOps.sync_directory(p);
}
// A failing check reports the name as free.
inline int FailAccess(const std::wstring& p, int m) {
  return Due() ? platform::kErrFileNotFound : kSystemFileOps.access(p, m);
}
inline void* FailAllocate(size_t size) { return Due() ? nullptr : kSystemFileOps.allocate(size); }

struct FaultCase {
  const char* op;
  void (*install)();
  std::vector<int> codes;  // the result when the nth call of the operation fails
};

// Each call of each operation fails in turn; the table lists every call that
// the operation makes, so a call too many or too few shows as well. `run`
// returns the result code (`ok` when no call failed); `check` looks at what
// is left on disk, with the system's operations back in place.
template <typename Run, typename Check>
void SweepFaults(const std::vector<FaultCase>& cases, int ok, Run run, Check check) {
  for (const FaultCase& c : cases) {
    for (size_t nth = 0;; ++nth) {
      SCOPED_TRACE(std::string(c.op) + " call " + std::to_string(nth));
      platform::g_FileOps = kSystemFileOps;
      c.install();
      g_calls_left = static_cast<int>(nth);
      const int rc = run();
      platform::g_FileOps = kSystemFileOps;
      check(rc);
      if (!Triggered()) {
        EXPECT_EQ(nth, c.codes.size()) << "calls of " << c.op;
        EXPECT_EQ(rc, ok);
        break;
      }
      ASSERT_LT(nth, c.codes.size()) << "more calls of " << c.op << " than listed";
      EXPECT_EQ(rc, c.codes[nth]);
    }
  }
}

}  // namespace qz::file_faults
