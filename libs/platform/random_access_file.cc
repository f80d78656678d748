#include "platform/random_access_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "named_streams.h"
#include "path_at.h"
#include "platform/errors.h"
#include "platform/file_actions.h"
#include "platform/text_encoding.h"
#include "stat_identity.h"

namespace qz::platform {

RandomAccessFile::~RandomAccessFile() { Close(); }

void RandomAccessFile::Close() {
  if (fd_ >= 0 && owned_) close(fd_);
  fd_ = -1;
  owned_ = true;
  inMemory_ = false;
  bytes_ = nullptr;
  byteCount_ = 0;
}

int RandomAccessFile::Open(const std::wstring& path) {
  const std::string bytes = EncodeName(path);
  PathAt at;
  if (int err = ResolvePathAt(bytes, &at)) return err;
  int fd;
  do {
    fd = openat(at.dirfd, at.leaf.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const bool missing = errno == ENOENT;
    const int err = ErrorFromErrno(errno);
    StreamRef stream;  // a stream is read from a copy in memory
    if (!missing || FindStream(bytes, StreamUse::kExisting, &stream) != 0 ||
        OpenStreamDescriptor(stream, StreamUse::kExisting, &fd) != 0) {
      return err;
    }
  }
  Close();
  fd_ = fd;
  return 0;
}

int RandomAccessFile::OpenIn(const Directory& directory, const std::wstring& name, FileIdentity* identity) {
  const std::string leaf = EncodeName(name);
  int fd;
  do {
    fd = openat(directory.descriptor(), leaf.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorFromErrno(errno);
  struct stat st;
  int err = fstat(fd, &st) != 0 ? ErrorFromErrno(errno) : 0;
  if (err == 0 && !S_ISREG(st.st_mode)) err = kErrAccessDenied;
  if (err != 0) {
    close(fd);
    return err;
  }
  *identity = IdentityFromStat(st);
  Close();
  fd_ = fd;
  return 0;
}

void RandomAccessFile::Borrow(int descriptor) {
  Close();
  fd_ = descriptor;
  owned_ = false;
}

void RandomAccessFile::BorrowBytes(const void* data, uint64_t size) {
  Close();
  inMemory_ = true;
  bytes_ = static_cast<const uint8_t*>(data);
  byteCount_ = data == nullptr ? 0 : size;
}

int RandomAccessFile::GetSize(uint64_t* size) const {
  if (inMemory_) {
    *size = byteCount_;
    return 0;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) return ErrorFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int RandomAccessFile::ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got) const {
  auto* p = static_cast<char*>(buffer);
  *got = 0;
  if (inMemory_) {
    if (offset < byteCount_) {
      *got = static_cast<size_t>(std::min<uint64_t>(size, byteCount_ - offset));
      std::memcpy(p, bytes_ + offset, *got);
    }
    return 0;
  }
  while (*got < size) {
    const ssize_t n = pread(fd_, p + *got, size - *got, static_cast<off_t>(offset + *got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace qz::platform
