#include "path_at.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

namespace qz::platform {

PathAt::~PathAt() {
  if (dirfd >= 0) close(dirfd);
}

int ResolvePathAt(const std::string& path, PathAt* at) {
  at->dirfd = AT_FDCWD;
  if (path.size() < PATH_MAX) {
    at->leaf = path;
    return 0;
  }
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return kErrFilenameTooLong;
  const std::string dir = path.substr(0, slash);
  at->leaf = path.substr(slash + 1);
  int fd = open(dir.empty() || path[0] != '/' ? "." : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.empty()) {
    if (fd < 0) return ErrorFromErrno(errno);
    at->dirfd = fd;
    return 0;
  }
  size_t pos = 0;
  while (fd >= 0 && pos < dir.size()) {
    size_t end = dir.find('/', pos);
    if (end == std::string::npos) end = dir.size();
    if (end > pos) {
      const std::string part = dir.substr(pos, end - pos);
      const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const int err = errno;
      close(fd);
      fd = next;
      errno = err;
    }
    pos = end + 1;
  }
  if (fd < 0) return ErrorFromErrno(errno);
  at->dirfd = fd;
  return 0;
}

}  // namespace qz::platform
