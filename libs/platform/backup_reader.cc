#include "platform/backup_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "named_streams.h"
#include "path_at.h"
#include "platform/errors.h"
#include "platform/random_access_file.h"
#include "platform/text_encoding.h"

namespace qz::platform {

namespace {

// The kernel's limit for the list of a file's attribute names.
constexpr size_t kMaxNameList = 64 * 1024;

void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

class BackupReader {
 public:
  explicit BackupReader(int fd) : fd_(fd) {}
  ~BackupReader() {
    if (fd_ >= 0) close(fd_);
  }

  int List() {
    const ssize_t size = flistxattr(fd_, nullptr, 0);
    if (size <= 0) return size == 0 || errno == ENOTSUP ? 0 : ErrorFromErrno(errno);
    std::string names(std::min<size_t>(static_cast<size_t>(size), kMaxNameList), '\0');
    const ssize_t length = flistxattr(fd_, names.data(), names.size());
    if (length < 0) return ErrorFromErrno(errno);  // ERANGE: the list grew meanwhile
    for (size_t at = 0; at < static_cast<size_t>(length);) {
      const std::string attribute(names.c_str() + at);
      at += attribute.size() + 1;
      if (!StreamNameOfAttribute(attribute).empty()) attributes_.push_back(attribute);
    }
    const std::unordered_set<std::string> listed(attributes_.begin(), attributes_.end());
    for (const std::string& attribute : attributes_) names_.push_back(ListedName(attribute, listed));
    return 0;
  }

  int Read(uint8_t* buffer, size_t size, size_t* got) {
    *got = 0;
    while (*got < size) {
      if (front_at_ == front_.size() && data_at_ == data_size_) {
        if (next_ == attributes_.size()) return 0;
        if (int err = StartStream()) return err;
        continue;
      }
      if (front_at_ < front_.size()) {
        const size_t n = std::min(size - *got, front_.size() - front_at_);
        std::memcpy(buffer + *got, front_.data() + front_at_, n);
        front_at_ += n;
        *got += n;
        continue;
      }
      if (!data_loaded_) {
        if (int err = LoadData()) return err;
      }
      const size_t n = std::min(size - *got, static_cast<size_t>(data_size_ - data_at_));
      std::memcpy(buffer + *got, data_.data() + data_at_, n);
      data_at_ += n;
      *got += n;
    }
    return 0;
  }

  // The rest of the current record (its name, then its data), never more.
  void Seek(uint64_t distance, uint64_t* skipped) {
    const uint64_t name = std::min<uint64_t>(distance, front_.size() - front_at_);
    front_at_ += name;
    const uint64_t data = std::min<uint64_t>(distance - name, data_size_ - data_at_);
    data_at_ += data;
    *skipped = name + data;
  }

 private:
  // A plain attribute "user.NAME" beside its server twin
  // "user.DosStream.NAME:$DATA" is listed by its whole name, so that both
  // are scanned under names that tell them apart and reach each.
  static std::string ListedName(const std::string& attribute, const std::unordered_set<std::string>& listed) {
    std::string name = StreamNameOfAttribute(attribute);
    const std::string twin = ServerAttributeOf(name);
    return attribute != twin && listed.contains(twin) ? attribute : name;
  }

  // The header and name of the next stream; its data is read only when asked for.
  int StartStream() {
    const std::string& attribute = attributes_[next_];
    const std::string& streamName = names_[next_++];
    const ssize_t size = fgetxattr(fd_, attribute.c_str(), nullptr, 0);
    if (size < 0) return ErrorFromErrno(errno);
    std::string name;
    AppendUtf16LE(L":" + DecodeName(streamName) + L":$DATA", &name);
    front_.clear();
    Put32(&front_, kBackupAlternateData);
    Put32(&front_, 0);
    Put32(&front_, static_cast<uint32_t>(size));
    Put32(&front_, 0);
    Put32(&front_, static_cast<uint32_t>(name.size()));
    front_ += name;
    front_at_ = 0;
    data_size_ = static_cast<uint64_t>(size);
    data_at_ = 0;
    data_loaded_ = false;
    current_ = attribute;
    return 0;
  }

  int LoadData() {
    StreamRef ref;
    ref.host = dup(fd_);
    if (ref.host < 0) return ErrorFromErrno(errno);
    ref.attribute = current_;
    if (int err = ReadStream(ref, &data_)) return err;
    // The value changed since its header: what is beyond the header's size
    // is not delivered, what is missing ends the sequence with an error.
    if (data_.size() < data_size_) return kErrReadFault;
    data_loaded_ = true;
    return 0;
  }

  int fd_;
  std::vector<std::string> attributes_;
  std::vector<std::string> names_;  // the stream name of each attribute
  size_t next_ = 0;
  std::string current_;
  std::string front_;
  size_t front_at_ = 0;
  std::string data_;
  uint64_t data_size_ = 0;
  uint64_t data_at_ = 0;
  bool data_loaded_ = false;
};

void BackupReaderCloser::operator()(BackupReader* reader) const { delete reader; }

StreamHost::~StreamHost() {
  if (fd_ >= 0) close(fd_);
}

int StreamHost::Open(const std::wstring& path) {
  PathAt at;
  if (int err = ResolvePathAt(EncodeName(path), &at)) return err;
  const int fd = openat(at.dirfd, at.leaf.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  // Without /proc the descriptor has no name to reach it by.
  struct stat st;
  if (stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &st) != 0) {
    const int err = ErrorFromErrno(errno);
    close(fd);
    return err;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return 0;
}

// The descriptor's name in /proc/self/fd is a number, so no file there has
// the name "N:NAME": the stream lookup (a link at the file's name followed)
// always finds the stream of the file held.
std::wstring StreamHost::PathOfStream(const std::wstring& streamName) const {
  if (fd_ < 0) return L"";
  return L"/proc/self/fd/" + std::to_wstring(fd_) + streamName;
}

int OpenBackupReader(const std::wstring& path, BackupReaderPtr* reader) {
  reader->reset();
  PathAt at;
  if (int err = ResolvePathAt(EncodeName(path), &at)) return err;
  // Most files have no attributes at all: one question by name tells, and
  // such a file is not opened.
  if (at.dirfd == AT_FDCWD) {
    const ssize_t size = listxattr(at.leaf.c_str(), nullptr, 0);
    if (size == 0 || (size < 0 && errno == ENOTSUP)) {
      *reader = BackupReaderPtr(new BackupReader(-1));
      return 0;
    }
  }
  struct stat st;
  if (fstatat(at.dirfd, at.leaf.c_str(), &st, 0) != 0) return ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return kErrAccessDenied;
  const int fd = openat(at.dirfd, at.leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  auto opened = BackupReaderPtr(new BackupReader(fd));
  if (int err = opened->List()) return err;
  *reader = std::move(opened);
  return 0;
}

bool MayHaveStreams(const RandomAccessFile& file) {
  const ssize_t size = flistxattr(file.descriptor(), nullptr, 0);
  return !(size == 0 || (size < 0 && errno == ENOTSUP));
}

int BackupRead(BackupReader* reader, void* buffer, size_t size, size_t* got) {
  return reader->Read(static_cast<uint8_t*>(buffer), size, got);
}

int BackupSeek(BackupReader* reader, uint64_t distance, uint64_t* skipped) {
  reader->Seek(distance, skipped);
  return 0;
}

}  // namespace qz::platform
