#include "named_streams.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "path_at.h"
#include "platform/errors.h"
#include "platform/file_system.h"

namespace qz::platform {
namespace {

constexpr char kUserPrefix[] = "user.";
constexpr char kServerPrefix[] = "user.DosStream.";
constexpr char kServerSuffix[] = ":$DATA";
// The kernel's limit for one attribute's value.
constexpr size_t kMaxStreamSize = 64 * 1024;
#ifndef FUSE_SUPER_MAGIC
constexpr long FUSE_SUPER_MAGIC = 0x65735546;
#endif

int LastError() { return ErrorFromErrno(errno); }

// A file or directory to hold streams: never a device or a pipe, which an
// open could act on or block. A new stream is never made through a
// symbolic link, as no new file is, and an action never acts through one.
int OpenHost(int dirfd, const std::string& leaf, bool follow, int* fd) {
  struct stat st;
  if (fstatat(dirfd, leaf.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return kErrFileNotFound;
  *fd = openat(dirfd, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  return *fd < 0 ? LastError() : 0;
}

bool HasAttribute(int fd, const std::string& name) { return fgetxattr(fd, name.c_str(), nullptr, 0) >= 0; }

// The name a new stream's attribute gets: the stream view of an NTFS driver
// (a file system in user space) takes the plain form, others the server form.
std::string NewAttributeName(int fd, const std::string& stream) {
  struct statfs fs;
  if (fstatfs(fd, &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC) return kUserPrefix + stream;
  return ServerAttributeOf(stream);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A stream name may hold '/', which no path can carry: in a path it is
// written "%2F", and '%' itself "%25". Any other '%' stands for itself.
std::string EscapeStreamName(const std::string& name) {
  std::string escaped;
  for (char c : name) {
    if (c == '%') {
      escaped += "%25";
    } else if (c == '/') {
      escaped += "%2F";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string UnescapeStreamName(const std::string& escaped) {
  std::string name;
  for (size_t i = 0; i < escaped.size(); ++i) {
    const std::string_view next = std::string_view(escaped).substr(i, 3);
    if (next == "%25" || next == "%2F" || next == "%2f") {
      name += next == "%25" ? '%' : '/';
      i += 2;
    } else {
      name += escaped[i];
    }
  }
  return name;
}

// The attributes a stream name may stand for, in the order they are asked
// for: the server form, the plain form, and for a name beginning "user."
// the attribute of that whole name (a plain attribute whose server twin
// exists is listed so).
int FindOnHost(int fd, const std::string& escaped, StreamUse use, std::string* attribute) {
  const std::string stream = UnescapeStreamName(escaped);
  const std::string whole = StartsWith(stream, kUserPrefix) ? stream : "";
  for (const std::string& name : {ServerAttributeOf(stream), kUserPrefix + stream, whole}) {
    if (name.empty() || !HasAttribute(fd, name)) continue;
    if (use == StreamUse::kCreate) return kErrFileExists;
    *attribute = name;
    return 0;
  }
  if (use == StreamUse::kExisting) return kErrFileNotFound;
  *attribute = NewAttributeName(fd, stream);
  if (fsetxattr(fd, attribute->c_str(), "", 0, XATTR_CREATE) != 0) {
    return errno == EEXIST ? kErrFileExists : LastError();
  }
  return 0;
}

}  // namespace

std::string ServerAttributeOf(const std::string& stream) { return kServerPrefix + stream + kServerSuffix; }

std::string StreamNameOfAttribute(const std::string& attribute) {
  const size_t server = std::strlen(kServerPrefix), suffix = std::strlen(kServerSuffix);
  std::string name;
  if (StartsWith(attribute, kServerPrefix) && attribute.size() > server + suffix &&
      attribute.ends_with(kServerSuffix)) {
    name = attribute.substr(server, attribute.size() - server - suffix);
  } else if (StartsWith(attribute, kUserPrefix)) {
    name = attribute.substr(std::strlen(kUserPrefix));
  }
  return EscapeStreamName(name);
}

StreamRef::~StreamRef() {
  if (host >= 0) close(host);
}

StreamRef::StreamRef(StreamRef&& other) noexcept
    : host(std::exchange(other.host, -1)), attribute(std::move(other.attribute)), write_back(other.write_back) {}

StreamRef& StreamRef::operator=(StreamRef&& other) noexcept {
  if (this != &other) {
    if (host >= 0) close(host);
    host = std::exchange(other.host, -1);
    attribute = std::move(other.attribute);
    write_back = other.write_back;
  }
  return *this;
}

bool MayNameStream(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t colon = last.find(':');
  return colon != std::string_view::npos && colon > 0 && last.back() != ':';
}

int FindStreamAt(int dirfd, const std::string& leaf, StreamUse use, bool follow, StreamRef* ref) {
  if (!MayNameStream(leaf)) return kErrFileNotFound;
  // A file of that very name wins over a stream.
  struct stat st;
  if (fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return kErrFileNotFound;
  if (errno != ENOENT) return LastError();
  const size_t start = leaf.find_last_of('/') + 1;  // 0 without a '/'
  // A file name may hold ':' too: each split is tried, the last ':' first.
  for (size_t colon = leaf.rfind(':'); colon != std::string::npos && colon > start;
       colon = leaf.rfind(':', colon - 1)) {
    if (colon + 1 == leaf.size()) continue;
    int fd = -1;
    if (OpenHost(dirfd, leaf.substr(0, colon), follow && use == StreamUse::kExisting, &fd) != 0) continue;
    StreamRef found;
    found.host = fd;
    const int err = FindOnHost(fd, leaf.substr(colon + 1), use, &found.attribute);
    if (err == kErrFileNotFound) continue;
    if (err != 0) return err;
    *ref = std::move(found);
    return 0;
  }
  return kErrFileNotFound;
}

int FindStream(const std::string& path, StreamUse use, StreamRef* ref) {
  if (!MayNameStream(path)) return kErrFileNotFound;
  PathAt at;
  if (int err = ResolvePathAt(path, &at)) return err;
  return FindStreamAt(at.dirfd, at.leaf, use, true, ref);
}

int RenameStreamAt(int from_dirfd, const std::string& from, int to_dirfd, const std::string& to, bool follow) {
  StreamRef source;
  if (FindStreamAt(from_dirfd, from, StreamUse::kExisting, follow, &source) != 0) return kErrFileNotFound;
  StreamRef target;
  if (int err = FindStreamAt(to_dirfd, to, StreamUse::kCreate, false, &target)) {
    return err == kErrFileExists ? err : kErrInvalidParameter;
  }
  struct stat a, b;
  int err = fstat(source.host, &a) != 0 || fstat(target.host, &b) != 0 ? LastError() : 0;
  if (err == 0 && (a.st_dev != b.st_dev || a.st_ino != b.st_ino)) err = kErrInvalidParameter;
  std::string value;
  if (err == 0) err = ReadStream(source, &value);
  if (err == 0) err = WriteStream(target, value);
  if (err != 0) {
    RemoveStream(target);  // made just now: no one else's
    return err;
  }
  return RemoveStream(source);
}

int ReadStream(const StreamRef& ref, std::string* value) {
  for (int attempt = 0; attempt < 4; ++attempt) {  // the value may change between the calls
    const ssize_t size = fgetxattr(ref.host, ref.attribute.c_str(), nullptr, 0);
    if (size < 0) return LastError();
    value->resize(static_cast<size_t>(size) < kMaxStreamSize ? static_cast<size_t>(size) : kMaxStreamSize);
    const ssize_t got = fgetxattr(ref.host, ref.attribute.c_str(), value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return LastError();
  }
  return kErrReadFault;
}

int WriteStream(const StreamRef& ref, std::string_view value) {
  if (fsetxattr(ref.host, ref.attribute.c_str(), value.data(), value.size(), XATTR_REPLACE) != 0) {
    return errno == E2BIG || errno == ENOSPC ? kErrDiskFull : LastError();
  }
  return 0;
}

int RemoveStream(const StreamRef& ref) {
  return fremovexattr(ref.host, ref.attribute.c_str()) == 0 ? 0 : LastError();
}

int StreamHostAttributes(const StreamRef& ref, uint32_t* attributes) {
  struct stat st;
  if (fstat(ref.host, &st) != 0) return LastError();
  *attributes = ((st.st_mode & S_IWUSR) ? 0 : kAttrReadOnly) | kAttrArchive;
  return 0;
}

namespace {

int MemoryFileOf(std::string_view value, int* fd) {
  *fd = memfd_create("stream", MFD_CLOEXEC);
  if (*fd < 0) return LastError();
  size_t done = 0;
  while (done < value.size()) {
    const ssize_t n = write(*fd, value.data() + done, value.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = LastError();
      close(*fd);
      *fd = -1;
      return err;
    }
    done += static_cast<size_t>(n);
  }
  if (lseek(*fd, 0, SEEK_SET) < 0) {
    const int err = LastError();
    close(*fd);
    *fd = -1;
    return err;
  }
  return 0;
}

// The whole content of a descriptor, at most one byte more than a stream
// holds, so that an oversized content fails when it is written.
int ContentOf(int fd, std::string* value) {
  struct stat st;
  if (fstat(fd, &st) != 0) return LastError();
  // One byte more than a stream holds, so that an oversized content fails.
  const size_t size =
      static_cast<size_t>(st.st_size) < kMaxStreamSize + 1 ? static_cast<size_t>(st.st_size) : kMaxStreamSize + 1;
  value->resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, value->data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  value->resize(done);
  return 0;
}

}  // namespace

int OpenStreamDescriptor(const StreamRef& ref, StreamUse use, int* fd) {
  std::string value;
  if (use == StreamUse::kExisting) {
    if (int err = ReadStream(ref, &value)) return err;
  }
  return MemoryFileOf(value, fd);
}

int PutStreamBack(int fd, const StreamRef& ref) {
  std::string value;
  if (int err = ContentOf(fd, &value)) return err;
  return WriteStream(ref, value);
}

int ReplaceStreamBy(const std::string& from, const std::string& to) {
  StreamRef ref;
  if (int err = FindStream(to, StreamUse::kExisting, &ref)) return err;
  PathAt at;
  if (int err = ResolvePathAt(from, &at)) return err;
  const int fd = openat(at.dirfd, at.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return LastError();
  int err = PutStreamBack(fd, ref);
  close(fd);
  if (err == 0 && unlinkat(at.dirfd, at.leaf.c_str(), 0) != 0) err = LastError();
  return err;
}

}  // namespace qz::platform
