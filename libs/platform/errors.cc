#include "platform/errors.h"

#include <cerrno>
#include <cstring>

#include "platform/text_encoding.h"

namespace qz::platform {
namespace {

struct ErrorPair {
  int err;
  int code;
};

// First match wins in both directions, so the reverse lookup gives the most
// natural errno for a code.
constexpr ErrorPair kErrors[] = {
    {ENOENT, kErrFileNotFound},          {ENOTDIR, kErrPathNotFound},      {EMFILE, kErrTooManyOpenFiles},
    {ENFILE, kErrTooManyOpenFiles},      {EACCES, kErrAccessDenied},       {EPERM, kErrAccessDenied},
    {EROFS, kErrAccessDenied},           {ENOMEM, kErrNotEnoughMemory},    {EIO, kErrReadFault},
    {EBUSY, kErrSharingViolation},       {ETXTBSY, kErrSharingViolation},  {EEXIST, kErrFileExists},
    {EINVAL, kErrInvalidParameter},      {ENOSPC, kErrDiskFull},           {EDQUOT, kErrDiskFull},
    {EILSEQ, kErrInvalidName},           {ENOTEMPTY, kErrDirNotEmpty},     {ENOEXEC, kErrBadExeFormat},
    {ENAMETOOLONG, kErrFilenameTooLong}, {ELOOP, kErrCantResolveFilename}, {EISDIR, kErrAccessDenied},
    {ESTALE, kErrFileInvalid},           {ETIMEDOUT, kErrTimeout},
};

// The system error that this thread mapped last, so that its text can be
// given for a code that several system errors share. Initial-exec: in the
// engine library, loaded at run time, the block is then set up with each
// thread's stack instead of allocated on first use, where a failing
// allocation ends the process.
__attribute__((tls_model("initial-exec"))) thread_local int t_LastErrno = 0;

int CodeOf(int err) {
  for (const auto& e : kErrors) {
    if (e.err == err) return e.code;
  }
  return kErrGenFailure;
}

}  // namespace

int ErrorFromErrno(int err) {
  t_LastErrno = err;
  return CodeOf(err);
}

std::wstring SystemErrorText(int code) {
  int err = EIO;
  if (t_LastErrno != 0 && CodeOf(t_LastErrno) == code) {
    err = t_LastErrno;
  } else {
    for (const auto& e : kErrors) {
      if (e.code == code) {
        err = e.err;
        break;
      }
    }
  }
  return DecodeName(std::strerror(err));
}

}  // namespace qz::platform
