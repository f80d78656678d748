#include "platform/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "drop_pages.h"
#include "file_descriptor.h"
#include "platform/errors.h"

namespace qz::platform {
namespace {

// The file systems of local disks and memory (their statfs magic numbers);
// network, FUSE and unknown file systems are not among them.
bool IsLocalFileSystem(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x3153464A:  // jfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs (its layers are local)
      return true;
    default:
      return false;
  }
}

}  // namespace

bool MayMapInPlace(File* file) {
  const int fd = FileDescriptor::Of(file);
  if (fd < 0 || FileDescriptor::StreamOf(file)) return false;
  struct stat st {};
  struct statfs fs {};
  if (fstat(fd, &st) != 0 || fstatfs(fd, &fs) != 0) return false;
  return S_ISREG(st.st_mode) && IsLocalFileSystem(fs.f_type) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

MappedFile::~MappedFile() {
  if (data_) munmap(data_, size_);
}

int MappedFile::Map(File* file, uint64_t size) {
  const int fd = FileDescriptor::Of(file);
  if (fd < 0 || data_ || size == 0 || size > SIZE_MAX) return kErrInvalidParameter;
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return ErrorFromErrno(errno);
  data_ = static_cast<uint8_t*>(p);
  size_ = static_cast<size_t>(size);
  return 0;
}

void MappedFile::Release(const uint8_t* at, size_t length) const {
  if (data_) DropPages(at, length);
}

}  // namespace qz::platform
