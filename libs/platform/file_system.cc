#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "named_streams.h"
#include "path_at.h"
#include "platform/errors.h"
#include "platform/file_actions.h"
#include "platform/text_encoding.h"

namespace qz::platform {

struct StatEntry {
  std::string name;
  EntryKind kind;
  bool detailsKnown;
  uint32_t attributes;
  uint64_t size;
  uint16_t dosDate, dosTime;
  bool dosValid;
};

class FindHandle {
 public:
  std::vector<StatEntry> entries;
  size_t next = 0;
  DirectoryPtr directory;  // the listed directory, for actions on its files
};

void FindCloser::operator()(FindHandle* handle) const { delete handle; }

namespace {

StatEntry FromStat(std::string name, const struct stat& st) {
  StatEntry e{std::move(name), EntryKind::kOther, true, 0, static_cast<uint64_t>(st.st_size), 0, 0, false};
  if (S_ISDIR(st.st_mode)) {
    e.kind = EntryKind::kDirectory;
    e.attributes |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    e.kind = EntryKind::kFile;
    e.attributes |= kAttrArchive;
  }
  if ((st.st_mode & S_IWUSR) == 0) e.attributes |= kAttrReadOnly;
  if (!e.name.empty() && e.name[0] == '.') e.attributes |= kAttrHidden;
  struct tm tm;
  const time_t t = st.st_mtim.tv_sec;
  if (gmtime_r(&t, &tm) != nullptr && tm.tm_year >= 80 && tm.tm_year <= 207) {
    e.dosDate = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    e.dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    e.dosValid = true;
  }
  return e;
}

void Deliver(const StatEntry& e, FindData* data) {
  data->name = DecodeName(e.name);
  data->kind = e.kind;
  data->fDetailsKnown = e.detailsKnown;
  data->dwAttributes = e.attributes;
  data->size = e.size;
  data->wDosDate = e.dosDate;
  data->wDosTime = e.dosTime;
  data->fDosTimeValid = e.dosValid;
}

bool IsListPattern(std::string_view leaf) { return leaf == "*.*" || leaf == "*"; }

// Opens a directory of any path length.
int OpenDirectory(const std::string& dir, int* fd) {
  PathAt at;
  if (int err = ResolvePathAt(dir, &at)) return err;
  *fd = openat(at.dirfd, at.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return *fd < 0 ? ErrorFromErrno(errno) : 0;
}

// The kind of a listed name from the directory itself, when it says.
bool KindFromType(unsigned char type, EntryKind* kind) {
  switch (type) {
    case DT_REG: *kind = EntryKind::kFile; return true;
    case DT_DIR: *kind = EntryKind::kDirectory; return true;
    case DT_UNKNOWN: return false;
    default: *kind = EntryKind::kOther; return true;  // links, FIFOs, sockets, devices
  }
}

int ListDirectory(const std::string& dir, std::vector<StatEntry>* entries, DirectoryPtr* directory) {
  int kept = -1;
  if (int err = OpenDirectory(dir.empty() ? "." : dir, &kept)) return err;
  *directory = std::make_shared<const Directory>(kept);
  const int fd = fcntl(kept, F_DUPFD_CLOEXEC, 0);
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (d == nullptr) {
    const int err = ErrorFromErrno(errno);
    if (fd >= 0) close(fd);
    directory->reset();
    return err;
  }
  while (const dirent* de = readdir(d)) {
    EntryKind kind;
    if (KindFromType(de->d_type, &kind)) {
      StatEntry e{de->d_name, kind, false, 0, 0, 0, 0, false};
      if (kind == EntryKind::kDirectory) e.attributes = kAttrDirectory;
      if (e.name[0] == '.') e.attributes |= kAttrHidden;
      entries->push_back(std::move(e));
      continue;
    }
    struct stat st;
    if (fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
    entries->push_back(FromStat(de->d_name, st));
  }
  closedir(d);
  std::sort(entries->begin(), entries->end(),
            [](const StatEntry& a, const StatEntry& b) { return a.name < b.name; });
  return 0;
}

int StatFollow(const std::string& path, struct stat* st) {
  PathAt at;
  if (int err = ResolvePathAt(path, &at)) return err;
  return fstatat(at.dirfd, at.leaf.c_str(), st, 0) == 0 ? 0 : ErrorFromErrno(errno);
}

}  // namespace

int FindFirst(const std::wstring& pattern, FindPtr* handle, FindData* data) {
  handle->reset();
  const std::string bytes = EncodeName(pattern);
  const size_t slash = bytes.find_last_of('/');
  const std::string leaf = slash == std::string::npos ? bytes : bytes.substr(slash + 1);
  FindPtr h(new FindHandle);
  if (IsListPattern(leaf)) {
    std::string dir = slash == std::string::npos ? "" : bytes.substr(0, slash);
    if (slash == 0) dir = "/";
    if (int err = ListDirectory(dir, &h->entries, &h->directory)) return err;
  } else {
    struct stat st;
    if (leaf.empty()) return kErrFileNotFound;
    if (int err = StatFollow(bytes, &st)) return err;
    h->entries.push_back(FromStat(leaf, st));
  }
  if (h->entries.empty()) return kErrFileNotFound;
  Deliver(h->entries[0], data);
  h->next = 1;
  *handle = std::move(h);
  return 0;
}

int FindNext(FindHandle* handle, FindData* data) {
  if (handle->next >= handle->entries.size()) return kErrNoMoreFiles;
  Deliver(handle->entries[handle->next++], data);
  return 0;
}

DirectoryPtr ListingDirectory(FindHandle* handle) { return handle == nullptr ? nullptr : handle->directory; }

void ReleaseListingDirectory(FindHandle* handle) {
  if (handle != nullptr) handle->directory.reset();
}

int FindRestart(FindHandle* handle, FindData* data) {
  handle->next = 0;
  return FindNext(handle, data);
}

int GetFindDetails(const std::wstring& path, FindData* data) {
  PathAt at;
  const std::string bytes = EncodeName(path);
  if (int err = ResolvePathAt(bytes, &at)) return err;
  struct stat st;
  if (fstatat(at.dirfd, at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno);
  const std::wstring name = std::move(data->name);
  const size_t slash = bytes.find_last_of('/');
  Deliver(FromStat(slash == std::string::npos ? bytes : bytes.substr(slash + 1), st), data);
  data->name = name;
  return 0;
}

int MakeDirectory(const std::wstring& path) {
  const std::string bytes = EncodeName(path);
  if (mkdir(bytes.c_str(), 0755) == 0) return 0;
  const int err = errno;
  struct stat st;
  return err == EEXIST && stat(bytes.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ErrorFromErrno(err);
}

int GetFileAttributes(const std::wstring& path, uint32_t* attributes, EntryKind* kind) {
  const std::string bytes = EncodeName(path);
  struct stat st;
  if (int err = StatFollow(bytes, &st)) {
    StreamRef stream;  // a stream has the attributes of its file, as a file
    if (err != kErrFileNotFound || FindStream(bytes, StreamUse::kExisting, &stream) != 0) return err;
    *kind = EntryKind::kFile;
    return StreamHostAttributes(stream, attributes);
  }
  const size_t slash = bytes.find_last_of('/');
  const StatEntry e = FromStat(slash == std::string::npos ? bytes : bytes.substr(slash + 1), st);
  *attributes = e.attributes;
  *kind = e.kind;
  return 0;
}

bool PathExists(const std::wstring& path) {
  const std::string bytes = EncodeName(path);
  struct stat st;
  if (StatFollow(bytes, &st) == 0) return true;
  StreamRef stream;
  return MayNameStream(bytes) && FindStream(bytes, StreamUse::kExisting, &stream) == 0;
}

namespace {

bool StatName(const std::wstring& path, struct stat* st) {
  PathAt at;
  if (ResolvePathAt(EncodeName(path), &at) != 0) return false;
  return fstatat(at.dirfd, at.leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool NameTaken(const std::wstring& path) {
  struct stat st;
  return StatName(path, &st);
}

bool IsSymbolicLink(const std::wstring& path) {
  struct stat st;
  return StatName(path, &st) && S_ISLNK(st.st_mode);
}

std::wstring MakeFullPath(const std::wstring& path, const std::wstring& cwd) {
  std::wstring joined;
  if (path.empty() || path[0] != L'/') {
    joined.append(cwd);
    joined.push_back(L'/');
  }
  joined.append(path);
  std::vector<std::wstring_view> parts;
  const std::wstring_view view(joined);
  size_t pos = 0;
  while (pos <= view.size()) {
    size_t end = view.find(L'/', pos);
    if (end == std::wstring_view::npos) end = view.size();
    const std::wstring_view part = view.substr(pos, end - pos);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::wstring out;
  for (const auto& part : parts) {
    out += L'/';
    out += part;
  }
  if (out.empty()) return L"/";
  if (!path.empty() && path.back() == L'/') out += L'/';
  return out;
}

}  // namespace qz::platform
