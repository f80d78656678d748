#include "platform/file_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "named_streams.h"
#include "path_at.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/text_encoding.h"
#include "system_file_ops.h"

namespace qz::platform {

int ReplaceFile(const std::wstring& from, const std::wstring& to) { return g_FileOps.replace(from, to); }

int system_ops::Replace(const std::wstring& from, const std::wstring& to) {
  const std::string to_bytes = EncodeName(to);
  // A stream takes the new content in place.
  if (MayNameStream(to_bytes)) {
    if (int err = ReplaceStreamBy(EncodeName(from), to_bytes); err != kErrFileNotFound) return err;
  }
  PathAt a, b;
  if (int err = ResolvePathAt(EncodeName(from), &a)) return err;
  if (int err = ResolvePathAt(to_bytes, &b)) return err;
  struct stat source, target;
  if (fstatat(a.dirfd, a.leaf.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno);
  if (fstatat(b.dirfd, b.leaf.c_str(), &target, 0) == 0) {
    if (source.st_dev != target.st_dev) return kErrNotSameDevice;
    if (fchmodat(a.dirfd, a.leaf.c_str(), target.st_mode & 07777, 0) != 0) return ErrorFromErrno(errno);
  } else if (errno != ENOENT) {
    return ErrorFromErrno(errno);
  }
  if (renameat(a.dirfd, a.leaf.c_str(), b.dirfd, b.leaf.c_str()) != 0) {
    return errno == EXDEV ? kErrNotSameDevice : ErrorFromErrno(errno);
  }
  return 0;
}

}  // namespace qz::platform
