#include "platform/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "file_descriptor.h"
#include "named_streams.h"
#include "path_at.h"
#include "platform/errors.h"
#include "platform/file_actions.h"
#include "platform/file_ops.h"
#include "platform/text_encoding.h"
#include "system_file_ops.h"

namespace qz::platform {

namespace {

int LastError() { return ErrorFromErrno(errno); }

constexpr unsigned kDefaultNewFileMode = 0600;

// Opens the stream that `leaf` names in `dirfd` as a file in memory; one
// opened for writing is put back at Close. kErrFileNotFound when the leaf
// names no stream.
int OpenStreamAt(int dirfd, const std::string& leaf, int flags, bool follow, File* file) {
  if (!MayNameStream(leaf)) return kErrFileNotFound;
  const StreamUse use = (flags & O_CREAT) ? StreamUse::kCreate : StreamUse::kExisting;
  std::unique_ptr<StreamRef, StreamRefDeleter> ref(new StreamRef);
  if (int err = FindStreamAt(dirfd, leaf, use, follow, ref.get())) return err;
  int fd = -1;
  if (int err = OpenStreamDescriptor(*ref, use, &fd)) return err;
  FileDescriptor::Of(file) = fd;
  ref->write_back = (flags & O_ACCMODE) != O_RDONLY;
  FileDescriptor::StreamOf(file) = std::move(ref);
  return 0;
}

// Opens `leaf` in `dirfd`, or the stream it names: a new stream only where
// no file of the name exists (exclusive creation), an existing one only
// where the name opens no file.
int OpenLeaf(int dirfd, const std::string& leaf, int flags, unsigned mode, bool follow, File* file) {
  const bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  if (exclusive) {
    if (int err = OpenStreamAt(dirfd, leaf, flags, follow, file); err != kErrFileNotFound) return err;
  }
  int fd;
  do {
    fd = openat(dirfd, leaf.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const bool missing = errno == ENOENT;
    const int err = LastError();
    if (missing && !(flags & O_CREAT) && OpenStreamAt(dirfd, leaf, flags, follow, file) == 0) return 0;
    return err;
  }
  FileDescriptor::Of(file) = fd;
  return 0;
}

int OpenAt(const std::wstring& path, int flags, unsigned mode, File* file) {
  PathAt at;
  if (int err = ResolvePathAt(EncodeName(path), &at)) return err;
  return OpenLeaf(at.dirfd, at.leaf, flags, mode, true, file);
}

// The stream that a name of no file stands for, found after the system
// answered that nothing is there.
bool IsStreamAt(int dirfd, const std::string& leaf, bool follow, StreamRef* ref) {
  return FindStreamAt(dirfd, leaf, StreamUse::kExisting, follow, ref) == 0;
}

// After a rename found nothing at `from`: a stream is renamed to another
// stream of its file, never to a file of its own. kErrFileNotFound (errno
// kept) when `from` names no stream.
int RenameStream(int from_dirfd, const std::string& from, int to_dirfd, const std::string& to, bool follow) {
  if (errno != ENOENT) return kErrFileNotFound;
  const int err = RenameStreamAt(from_dirfd, from, to_dirfd, to, follow);
  errno = ENOENT;
  return err;
}

int FlagsOf(int mode) {
  switch (mode) {
    case kOpenRead: return O_RDONLY | O_NOCTTY | O_NONBLOCK;
    case kOpenUpdate: return O_RDWR | O_NOCTTY | O_NONBLOCK;
    case kOpenCreate: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    // A planted link would send the report or the state file elsewhere.
    case kOpenTruncate: return O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    case kOpenAppend: return O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
    default: return -1;
  }
}

}  // namespace

namespace system_ops {

int Open(File* file, const std::wstring& path, int mode, unsigned permissions) {
  file->Close();
  const int flags = FlagsOf(mode);
  if (flags < 0) return kErrInvalidParameter;
  return OpenAt(path, flags, permissions == 0 ? kDefaultNewFileMode : permissions, file);
}

int OpenIn(File* file, const Directory& directory, const std::wstring& name, int mode, unsigned permissions) {
  file->Close();
  const int flags = FlagsOf(mode);
  if (flags < 0) return kErrInvalidParameter;
  return OpenLeaf(directory.descriptor(), EncodeName(name), flags | O_NOFOLLOW,
                  permissions == 0 ? kDefaultNewFileMode : permissions, false, file);
}

int Close(File* file) {
  int& fd = FileDescriptor::Of(file);
  if (fd < 0) return 0;
  auto& stream = FileDescriptor::StreamOf(file);
  const int written = stream && stream->write_back ? PutStreamBack(fd, *stream) : 0;
  stream.reset();
  const int rc = close(std::exchange(fd, -1)) == 0 ? 0 : LastError();
  return written ? written : rc;
}

int Read(File* file, void* buffer, size_t count, size_t* got) {
  *got = 0;
  ssize_t n;
  do {
    n = read(FileDescriptor::Of(file), buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LastError();
  *got = static_cast<size_t>(n);
  return 0;
}

int Write(File* file, const void* buffer, size_t count, size_t* written) {
  const auto* p = static_cast<const char*>(buffer);
  *written = 0;
  while (*written < count) {
    const ssize_t n = write(FileDescriptor::Of(file), p + *written, count - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    *written += static_cast<size_t>(n);
  }
  return 0;
}

int Seek(File* file, uint64_t offset, int origin) {
  if (origin != 0) return kErrInvalidParameter;
  return lseek(FileDescriptor::Of(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? LastError() : 0;
}

int Length(File* file, uint64_t* length) {
  struct stat st;
  if (fstat(FileDescriptor::Of(file), &st) != 0) return LastError();
  *length = static_cast<uint64_t>(st.st_size);
  return 0;
}

int Truncate(File* file, uint64_t length) {
  return ftruncate(FileDescriptor::Of(file), static_cast<off_t>(length)) == 0 ? 0 : LastError();
}

int Sync(File* file) { return fsync(FileDescriptor::Of(file)) == 0 ? 0 : LastError(); }

// A stream is removed, its file stays.
int RemoveLeaf(int dirfd, const std::string& leaf, bool follow) {
  if (unlinkat(dirfd, leaf.c_str(), 0) == 0) return 0;
  const bool missing = errno == ENOENT;
  const int err = LastError();
  StreamRef stream;
  if (missing && IsStreamAt(dirfd, leaf, follow, &stream)) return RemoveStream(stream);
  return err;
}

int Remove(const std::wstring& path) {
  PathAt at;
  if (int err = ResolvePathAt(EncodeName(path), &at)) return err;
  return RemoveLeaf(at.dirfd, at.leaf, true);
}

int Rename(const std::wstring& from, const std::wstring& to) {
  PathAt a, b;
  if (int err = ResolvePathAt(EncodeName(from), &a)) return err;
  if (int err = ResolvePathAt(EncodeName(to), &b)) return err;
  if (renameat2(a.dirfd, a.leaf.c_str(), b.dirfd, b.leaf.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (int err = RenameStream(a.dirfd, a.leaf, b.dirfd, b.leaf, true); err != kErrFileNotFound) return err;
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

int RemoveIn(const Directory& directory, const std::wstring& name) {
  return RemoveLeaf(directory.descriptor(), EncodeName(name), false);
}

int RenameIn(const Directory& directory, const std::wstring& from, const std::wstring& to) {
  const int dir = directory.descriptor();
  const std::string a = EncodeName(from), b = EncodeName(to);
  if (renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (int err = RenameStream(dir, a, dir, b, false); err != kErrFileNotFound) return err;
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  if (linkat(dir, a.c_str(), dir, b.c_str(), 0) != 0) return LastError();
  if (unlinkat(dir, a.c_str(), 0) != 0) {
    const int err = LastError();
    unlinkat(dir, b.c_str(), 0);
    return err;
  }
  return 0;
}

// The user attributes of `from`, each copied to `to`. File systems without
// extended attributes have none to keep.
int CopyUserAttributes(int from, int to) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0) return errno == ENOTSUP ? 0 : LastError();
  std::vector<char> names(static_cast<size_t>(size) + 1);
  size = flistxattr(from, names.data(), names.size());
  if (size < 0) return LastError();
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    if (std::strncmp(name, "user.", 5) != 0) continue;
    const ssize_t length = fgetxattr(from, name, nullptr, 0);
    if (length < 0) return LastError();
    value.resize(static_cast<size_t>(length) + 1);
    const ssize_t got = fgetxattr(from, name, value.data(), value.size());
    if (got < 0) return LastError();
    if (fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0) != 0) return LastError();
  }
  return 0;
}

int AdoptIdentity(File* to, File* from) {
  const int source = FileDescriptor::Of(from), target = FileDescriptor::Of(to);
  struct stat st;
  if (fstat(source, &st) != 0) return LastError();
  // Owner first: a change of owner clears set-id bits, which the mode
  // then puts back.
  if (fchown(target, st.st_uid, st.st_gid) != 0) {
    // Without the right to give the file away it is still fine when it
    // already has the original's owner and group.
    struct stat mine;
    if (fstat(target, &mine) != 0) return LastError();
    if (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) return kErrAccessDenied;
  }
  if (fchmod(target, st.st_mode & 07777) != 0) return LastError();
  return CopyUserAttributes(source, target);
}

int SyncDirectory(const std::wstring& path) {
  std::string bytes = EncodeName(path);
  const size_t slash = bytes.find_last_of('/');
  bytes = slash == std::string::npos ? "." : slash == 0 ? "/" : bytes.substr(0, slash);
  PathAt at;
  if (int err = ResolvePathAt(bytes, &at)) return err;
  const int fd = openat(at.dirfd, at.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  const int rc = fsync(fd) == 0 ? 0 : LastError();
  close(fd);
  return rc;
}

int Access(const std::wstring& path, int /*mode*/) {
  PathAt at;
  if (int err = ResolvePathAt(EncodeName(path), &at)) return err;
  if (faccessat(at.dirfd, at.leaf.c_str(), F_OK, 0) == 0) return 0;
  const bool missing = errno == ENOENT;
  const int err = LastError();
  StreamRef stream;
  return missing && IsStreamAt(at.dirfd, at.leaf, true, &stream) ? 0 : err;
}

void* Allocate(size_t size) { return size == 0 ? nullptr : std::malloc(size); }

void Release(void* block) { std::free(block); }

}  // namespace system_ops

File::~File() { Close(); }

void StreamRefDeleter::operator()(StreamRef* stream) const { delete stream; }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), stream_(std::move(other.stream_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    stream_ = std::move(other.stream_);
  }
  return *this;
}

int File::Read(void* buffer, size_t size, size_t* got) { return g_FileOps.read(this, buffer, size, got); }

int File::ReadExactly(void* buffer, size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    size_t got = 0;
    if (int err = Read(p, size, &got)) return err;
    if (got == 0) return kErrReadFault;  // the file ended early
    p += got;
    size -= got;
  }
  return 0;
}

int File::Write(const void* buffer, size_t size) {
  size_t written = 0;
  if (int err = g_FileOps.write(this, buffer, size, &written)) return err;
  return written == size ? 0 : kErrWriteFault;
}

int File::Seek(uint64_t offset) { return g_FileOps.seek(this, offset, 0); }

int File::GetSize(uint64_t* size) { return g_FileOps.length(this, size); }

int File::Truncate(uint64_t size) { return g_FileOps.truncate(this, size); }

int File::Sync() { return g_FileOps.sync(this); }

int File::Close() { return IsOpen() ? g_FileOps.close(this) : 0; }

namespace {

int OpenThroughTable(const std::wstring& path, int mode, unsigned permissions, File* file) {
  const int err = g_FileOps.open(file, path, mode, permissions);
  // A failed open leaves no file open, whatever the entry did.
  if (err != 0 && file->IsOpen()) file->Close();
  return err;
}

}  // namespace

int OpenForRead(const std::wstring& path, File* file) { return OpenThroughTable(path, kOpenRead, 0, file); }

int OpenForUpdate(const std::wstring& path, File* file) { return OpenThroughTable(path, kOpenUpdate, 0, file); }

int CreateExclusive(const std::wstring& path, unsigned mode, File* file) {
  return OpenThroughTable(path, kOpenCreate, mode, file);
}

int CreateOrTruncate(const std::wstring& path, File* file) {
  return OpenThroughTable(path, kOpenTruncate, 0666, file);
}

int OpenForAppend(const std::wstring& path, File* file) { return OpenThroughTable(path, kOpenAppend, 0666, file); }

int CreateBeside(const std::wstring& path, File* file, std::wstring* tempPath) {
  // Names are tried in turn, but not forever: a directory full of planted
  // names ends the attempt.
  constexpr int kBesideNames = 100;
  int err = kErrFileExists;
  for (int i = 0; i < kBesideNames && err == kErrFileExists; ++i) {
    *tempPath = path + (i == 0 ? L".QZ$" : L".QZ$" + std::to_wstring(i));
    err = CreateExclusive(*tempPath, 0600, file);
  }
  return err;
}

int RemoveFile(const std::wstring& path) { return g_FileOps.remove(path); }

int RenameNoReplace(const std::wstring& from, const std::wstring& to) { return g_FileOps.rename(from, to); }

int SyncParentDirectory(const std::wstring& path) { return g_FileOps.sync_directory(path); }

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
