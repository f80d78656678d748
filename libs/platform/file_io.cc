#include "platform/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "named_streams.h"
#include "path_at.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace qz::platform {

int OpenStreamFile(const std::string& path, int flags, File* file);

namespace {

int LastError() { return ErrorFromErrno(errno); }

int OpenAt(const std::wstring& path, int flags, unsigned mode, File* file) {
  file->Close();
  const std::string bytes = EncodeName(path);
  const bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  // A new stream is made only where no file of the name exists.
  if (exclusive && MayNameStream(bytes)) {
    if (int err = OpenStreamFile(bytes, flags, file); err != kErrFileNotFound) return err;
  }
  PathAt at;
  if (int err = ResolvePathAt(bytes, &at)) return err;
  int fd;
  do {
    fd = openat(at.dirfd, at.leaf.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const bool missing = errno == ENOENT;
    const int err = LastError();
    if (missing && !(flags & O_CREAT) && MayNameStream(bytes) && OpenStreamFile(bytes, flags, file) == 0) return 0;
    return err;
  }
  return AdoptDescriptor(fd, file);
}

// The stream of a path that names no file.
bool IsStreamPath(const std::string& bytes, StreamRef* ref) {
  return MayNameStream(bytes) && FindStream(bytes, StreamUse::kExisting, ref) == 0;
}

}  // namespace

void StreamRefDeleter::operator()(StreamRef* stream) const { delete stream; }

int OpenStreamFile(const std::string& path, int flags, File* file) {
  std::unique_ptr<StreamRef, StreamRefDeleter> ref(new StreamRef);
  const StreamUse use = (flags & O_CREAT) ? StreamUse::kCreate : StreamUse::kExisting;
  int fd = -1;
  if (int err = OpenStreamDescriptor(path, use, &fd, ref.get())) return err;
  AdoptDescriptor(fd, file);
  if ((flags & O_ACCMODE) != O_RDONLY) file->stream_ = std::move(ref);
  return 0;
}

int AdoptDescriptor(int fd, File* file) {
  file->Close();
  file->fd_ = fd;
  return 0;
}

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), stream_(std::move(other.stream_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    stream_ = std::move(other.stream_);
  }
  return *this;
}

int File::Read(void* buffer, size_t size, size_t* got) {
  *got = 0;
  ssize_t n;
  do {
    n = read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LastError();
  *got = static_cast<size_t>(n);
  return 0;
}

int File::Write(const void* buffer, size_t size) {
  const auto* p = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int File::Seek(uint64_t offset) {
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return LastError();
  return 0;
}

int File::GetSize(uint64_t* size) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return LastError();
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int File::Sync() { return fsync(fd_) == 0 ? 0 : LastError(); }

int File::Close() {
  if (fd_ < 0) return 0;
  const int written = stream_ ? PutStreamBack(fd_, *stream_) : 0;
  stream_.reset();
  const int rc = close(std::exchange(fd_, -1));
  if (written) return written;
  return rc == 0 ? 0 : LastError();
}

int OpenForRead(const std::wstring& path, File* file) {
  return OpenAt(path, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0, file);
}

int OpenForUpdate(const std::wstring& path, File* file) {
  return OpenAt(path, O_RDWR | O_NOCTTY | O_NONBLOCK, 0, file);
}

int CreateExclusive(const std::wstring& path, unsigned mode, File* file) {
  return OpenAt(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, file);
}

int CreateOrTruncate(const std::wstring& path, File* file) {
  return OpenAt(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, file);
}

int OpenForAppend(const std::wstring& path, File* file) {
  return OpenAt(path, O_WRONLY | O_CREAT | O_APPEND, 0666, file);
}

int RemoveFile(const std::wstring& path) {
  const std::string bytes = EncodeName(path);
  PathAt at;
  if (int err = ResolvePathAt(bytes, &at)) return err;
  if (unlinkat(at.dirfd, at.leaf.c_str(), 0) == 0) return 0;
  const bool missing = errno == ENOENT;
  const int err = LastError();
  StreamRef stream;  // a stream is removed, its file stays
  if (missing && IsStreamPath(bytes, &stream)) return RemoveStream(stream);
  return err;
}

int RenameNoReplace(const std::wstring& from, const std::wstring& to) {
  PathAt a, b;
  if (int err = ResolvePathAt(EncodeName(from), &a)) return err;
  if (int err = ResolvePathAt(EncodeName(to), &b)) return err;
  if (renameat2(a.dirfd, a.leaf.c_str(), b.dirfd, b.leaf.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == ENOENT) {
    const int err = LastError();
    StreamRef stream;  // a stream cannot become a file of its own
    return IsStreamPath(EncodeName(from), &stream) ? kErrInvalidParameter : err;
  }
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // File systems without the flag: a hard link fails on an existing target.
  if (linkat(a.dirfd, a.leaf.c_str(), b.dirfd, b.leaf.c_str(), 0) != 0) return LastError();
  if (unlinkat(a.dirfd, a.leaf.c_str(), 0) != 0) {
    const int err = LastError();
    unlinkat(b.dirfd, b.leaf.c_str(), 0);
    return err;
  }
  return 0;
}

int MakeWritable(const std::wstring& path) {
  PathAt at;
  if (int err = ResolvePathAt(EncodeName(path), &at)) return err;
  struct stat st;
  if (fstatat(at.dirfd, at.leaf.c_str(), &st, 0) != 0) {
    const bool missing = errno == ENOENT;
    const int err = LastError();
    StreamRef stream;  // a stream is written through its file
    if (!missing || !IsStreamPath(EncodeName(path), &stream)) return err;
    if (fstat(stream.host, &st) != 0 || fchmod(stream.host, (st.st_mode & 07777) | S_IWUSR) != 0) return LastError();
    return 0;
  }
  if (fchmodat(at.dirfd, at.leaf.c_str(), (st.st_mode & 07777) | S_IWUSR, 0) != 0) return LastError();
  return 0;
}

int ReadWholeFile(const std::wstring& path, std::string* content) {
  content->clear();
  File file;
  if (int err = OpenForRead(path, &file)) return err;
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    if (int err = file.Read(buffer, sizeof buffer, &got)) return err;
    if (got == 0) return 0;
    content->append(buffer, got);
  }
}

}  // namespace qz::platform
