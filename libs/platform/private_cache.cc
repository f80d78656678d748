#include "platform/private_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/errors.h"

namespace qz::platform {
namespace {

// The folder's path; empty when neither variable names a place.
std::string CacheFolder() {
  const char* xdg = getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/qzcls";
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/qzcls";
  return {};
}

// Only what the caller alone can have written is trusted: a directory or
// file of its own that no one else may write.
bool OwnAndPrivate(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the folder (created when missing, the parent too); -1 and errno set
// when it cannot be had or is not private.
int OpenFolder(bool create) {
  const std::string folder = CacheFolder();
  if (folder.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (create && mkdir(folder.c_str(), 0700) != 0 && errno == ENOENT) {
    const std::string parent = folder.substr(0, folder.rfind('/'));
    mkdir(parent.c_str(), 0700);  // ~/.cache itself, for the first cache of the user
    mkdir(folder.c_str(), 0700);
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !OwnAndPrivate(st)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int ReadPrivateCacheFile(std::string_view name, std::string* content) {
  content->clear();
  const int dir = OpenFolder(false);
  if (dir < 0) return ErrorFromErrno(errno);
  const int fd = openat(dir, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int open_errno = errno;
  close(dir);
  if (fd < 0) return ErrorFromErrno(open_errno);
  struct stat st {};
  int err = 0;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !OwnAndPrivate(st)) {
    err = kErrAccessDenied;
  } else {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = ErrorFromErrno(errno);
        break;
      }
      content->append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return err;
}

int WritePrivateCacheFile(std::string_view name, std::string_view content) {
  const int dir = OpenFolder(true);
  if (dir < 0) return ErrorFromErrno(errno);
  // The new file's name is the process's own, so writers at once do not
  // meet; whichever renames last wins, and each content is whole.
  const std::string final_name(name);
  const std::string temp_name = final_name + ".QZ$" + std::to_string(getpid());
  int err = 0;
  const int fd = openat(dir, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = ErrorFromErrno(errno);
  } else {
    const bool written = WriteAll(fd, content);
    const int write_errno = errno;
    close(fd);
    if (!written) {
      err = ErrorFromErrno(write_errno);
    } else if (renameat(dir, temp_name.c_str(), dir, final_name.c_str()) != 0) {
      err = ErrorFromErrno(errno);
    }
    if (err) unlinkat(dir, temp_name.c_str(), 0);
  }
  close(dir);
  return err;
}

}  // namespace qz::platform
