#include "platform/file_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file_descriptor.h"
#include "named_streams.h"
#include "path_at.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "platform/text_encoding.h"
#include "stat_identity.h"

namespace qz::platform {

namespace {

// Links after which a chain is taken for a loop.
constexpr int kMaxLinkChain = 40;

int LastError() { return ErrorFromErrno(errno); }

std::wstring DirectoryPart(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos) return L".";
  return slash == 0 ? L"/" : path.substr(0, slash);
}

// 0 while the target is still the file that was scanned, else
// kErrFileInvalid (or the system's error when nothing is there).
int Check(const ActionTarget& target) {
  FileIdentity now;
  if (int err = IdentifyIn(*target.directory, target.name, &now)) return err;
  return now.SameFile(target.identity) ? 0 : kErrFileInvalid;
}

// The directory part of a path reached through links, with every link and
// "." or ".." in it resolved, so that the path names the file plainly (a
// quarantine file stores it, and a restore refuses "..").
std::wstring PlainPath(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos) return path;
  char* real = realpath(EncodeName(DirectoryPart(path)).c_str(), nullptr);
  if (real == nullptr) return path;
  std::wstring plain = DecodeName(real);
  std::free(real);
  if (plain.back() != L'/') plain.push_back(L'/');
  return plain + path.substr(slash + 1);
}

}  // namespace

FileIdentity IdentityFromStat(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev),         static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size),        static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_nlink)};
}

Directory::~Directory() {
  if (fd_ >= 0) close(fd_);
}

int OpenParentDirectory(const std::wstring& path, DirectoryPtr* directory, std::wstring* name) {
  const size_t slash = path.find_last_of(L'/');
  *name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  PathAt at;
  if (int err = ResolvePathAt(EncodeName(DirectoryPart(path)), &at)) return err;
  // A handle only to act relative to: a directory the process may write and
  // search but not list is reached all the same.
  const int fd = openat(at.dirfd, at.leaf.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  *directory = std::make_shared<const Directory>(fd);
  return 0;
}

// A stream is the file that holds it: its identity is that file's.
int IdentifyStreamAt(int dirfd, const std::string& leaf, bool follow, FileIdentity* identity) {
  StreamRef stream;
  if (FindStreamAt(dirfd, leaf, StreamUse::kExisting, follow, &stream) != 0) return kErrFileNotFound;
  struct stat st;
  if (fstat(stream.host, &st) != 0) return LastError();
  *identity = IdentityFromStat(st);
  return 0;
}

int IdentifyPath(const std::wstring& path, FileIdentity* identity) {
  PathAt at;
  if (int err = ResolvePathAt(EncodeName(path), &at)) return err;
  struct stat st;
  if (fstatat(at.dirfd, at.leaf.c_str(), &st, 0) != 0) {
    const bool missing = errno == ENOENT;
    const int err = LastError();
    return missing && IdentifyStreamAt(at.dirfd, at.leaf, true, identity) == 0 ? 0 : err;
  }
  *identity = IdentityFromStat(st);
  return 0;
}

int IdentifyIn(const Directory& directory, const std::wstring& name, FileIdentity* identity) {
  const std::string leaf = EncodeName(name);
  struct stat st;
  if (fstatat(directory.descriptor(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const bool missing = errno == ENOENT;
    const int err = LastError();
    return missing && IdentifyStreamAt(directory.descriptor(), leaf, false, identity) == 0 ? 0 : err;
  }
  if (!S_ISREG(st.st_mode)) return kErrAccessDenied;
  *identity = IdentityFromStat(st);
  return 0;
}

int IdentifyOpenFile(File* file, FileIdentity* identity) {
  // A stream read from memory is the file that holds it.
  const auto& stream = FileDescriptor::StreamOf(file);
  struct stat st;
  if (fstat(stream ? stream->host : FileDescriptor::Of(file), &st) != 0) return LastError();
  *identity = IdentityFromStat(st);
  return 0;
}

int ResolveLinks(const std::wstring& path, std::wstring* resolved) {
  *resolved = path;
  for (int i = 0; i < kMaxLinkChain; ++i) {
    PathAt at;
    if (int err = ResolvePathAt(EncodeName(*resolved), &at)) return err;
    char buffer[4096];
    const ssize_t n = readlinkat(at.dirfd, at.leaf.c_str(), buffer, sizeof buffer);
    if (n < 0) return errno == EINVAL || errno == ENOENT ? 0 : LastError();  // no link (any more)
    if (static_cast<size_t>(n) == sizeof buffer) return kErrFilenameTooLong;
    const std::wstring next = DecodeName(std::string_view(buffer, static_cast<size_t>(n)));
    *resolved = next[0] == L'/' ? next : DirectoryPart(*resolved) + L"/" + next;
  }
  return kErrCantResolveFilename;
}

int TargetInDirectory(DirectoryPtr directory, const std::wstring& name, const std::wstring& path,
                      const FileIdentity& scanned, ActionTarget* target) {
  *target = ActionTarget{std::move(directory), name, path, scanned};
  return Check(*target);
}

int TargetOfPath(const std::wstring& path, const FileIdentity& scanned, ActionTarget* target) {
  std::wstring resolved;
  if (int err = ResolveLinks(path, &resolved)) return err;
  if (resolved != path) resolved = PlainPath(resolved);
  DirectoryPtr directory;
  std::wstring name;
  if (int err = OpenParentDirectory(resolved, &directory, &name)) return err;
  return TargetInDirectory(std::move(directory), name, resolved, scanned, target);
}

int OpenTargetForRead(const ActionTarget& target, File* file, FileIdentity* current) {
  if (int err = g_FileOps.open_in(file, *target.directory, target.name, kOpenRead, 0)) return err;
  if (int err = IdentifyOpenFile(file, current)) return err;
  if (!current->SameFile(target.identity)) {
    file->Close();
    return kErrFileInvalid;
  }
  return 0;
}

int RemoveTarget(const ActionTarget& target) {
  if (int err = Check(target)) return err;
  return g_FileOps.remove_in(*target.directory, target.name);
}

int RenameTarget(const ActionTarget& target, const std::wstring& newName) {
  if (int err = Check(target)) return err;
  return g_FileOps.rename_in(*target.directory, target.name, newName);
}

int MakeTargetWritable(const ActionTarget& target) {
  if (int err = Check(target)) return err;
  return MakeWritableIn(*target.directory, target.name);
}

int MakeWritableIn(const Directory& directory, const std::wstring& name) {
  const std::string leaf = EncodeName(name);
  struct stat st;
  if (fstatat(directory.descriptor(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const bool missing = errno == ENOENT;
    const int err = LastError();
    StreamRef stream;  // a stream is written through its file
    if (!missing || FindStreamAt(directory.descriptor(), leaf, StreamUse::kExisting, false, &stream) != 0)
      return err;
    if (fstat(stream.host, &st) != 0 || fchmod(stream.host, (st.st_mode & 07777) | S_IWUSR) != 0)
      return LastError();
    return 0;
  }
  if (S_ISLNK(st.st_mode)) return kErrCantResolveFilename;
  // The flag refuses a link put there since the look.
  if (fchmodat(directory.descriptor(), leaf.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0) {
    return LastError();
  }
  return 0;
}

}  // namespace qz::platform
