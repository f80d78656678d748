// Makes exactly one call of the quarantine file operations fail, so that tests
// reach every failure path: install failing operations in g_QuaFileOps, then
// set g_calls_left to the number of their calls (counted together) that still
// succeed. The operations not installed keep working.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "quarantine/qua_file_ops.h"

namespace qz::qua_faults {

inline int g_calls_left = 0;

// True for the one call that follows g_calls_left successful ones.
inline bool Due() { return g_calls_left-- == 0; }
// Whether the failing call was reached.
inline bool Triggered() { return g_calls_left < 0; }

inline int FailOpen(QuaFile** f, const std::wstring& p, int m) {
  return Due() ? (*f = nullptr, platform::kErrAccessDenied) : kDefaultQuaFileOps.open(f, p, m);
}
// The file is closed all the same; only the result says it failed.
inline int FailClose(QuaFile* f) {
  const int rc = kDefaultQuaFileOps.close(f);
  return Due() ? platform::kErrWriteFault : rc;
}
inline int FailRead(QuaFile* f, void* b, size_t c, size_t* g) {
  return Due() ? (*g = 0, platform::kErrReadFault) : kDefaultQuaFileOps.read(f, b, c, g);
}
inline int FailWrite(QuaFile* f, const void* b, size_t c, size_t* w) {
  return Due() ? (*w = 0, platform::kErrDiskFull) : kDefaultQuaFileOps.write(f, b, c, w);
}
inline int FailSeek(QuaFile* f, uint64_t o, int origin) {
  return Due() ? platform::kErrGenFailure : kDefaultQuaFileOps.seek(f, o, origin);
}
inline int FailLength(QuaFile* f, uint64_t* l) {
  return Due() ? platform::kErrGenFailure : kDefaultQuaFileOps.length(f, l);
}
inline int FailRemove(const std::wstring& p) {
  return Due() ? platform::kErrAccessDenied : kDefaultQuaFileOps.remove(p);
}
// A failing check reports the name as free.
inline int FailAccess(const std::wstring& p, int m) {
  return Due() ? platform::kErrFileNotFound : kDefaultQuaFileOps.access(p, m);
}
inline void* FailAllocate(size_t size) { return Due() ? nullptr : kDefaultQuaFileOps.allocate(size); }

}  // namespace qz::qua_faults
