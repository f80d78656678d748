#include "platform/mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "drop_pages.h"
#include "file_descriptor.h"
#include "platform/errors.h"
#include "stat_identity.h"

namespace qz::platform {
namespace {

// The signal by which the system says a leased file is about to be written
// or cut. Its handler is the process's: this layer is the only one that
// leases files.
constexpr int kLeaseBreakSignal = SIGIO;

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
    default: return false;
  }
}

// The mappings that hold a lease, for the signal that breaks one: a fixed
// table, read by the handler without a lock.
struct LeasedMapping {
  std::atomic<int> fd{-1};
  std::atomic<uint8_t*> data{nullptr};
  size_t size = 0;                      // set before data
  std::atomic<bool> broken{false};      // the break has come
  std::atomic<bool> privatized{false};  // the copy is made (once)
};
constexpr int kMaxLeasedMappings = 16;
LeasedMapping g_leased[kMaxLeasedMappings];

// The mapping's bytes are copied into memory of the process's own, which
// then takes the mapping's place at the same address (a copy-on-write page
// would not do: cutting a file discards even those); then the lease is given
// up and the breaker, which waits for that, goes on. Without memory for the
// copy the lease is given up all the same, as the system would after its
// time-out.
void Privatize(LeasedMapping* m) {
  if (m->privatized.exchange(true)) return;
  uint8_t* data = m->data.load();
  void* copy = mmap(nullptr, m->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy != MAP_FAILED) {
    memcpy(copy, data, m->size);
    mprotect(copy, m->size, PROT_READ);
    if (mremap(copy, m->size, m->size, MREMAP_MAYMOVE | MREMAP_FIXED, data) == MAP_FAILED) munmap(copy, m->size);
  }
  fcntl(m->fd.load(), F_SETLEASE, F_UNLCK);
}

// A break that comes before the mapping exists is left to Map, which
// privatizes as soon as it has mapped: one of the two sees the other.
void OnLeaseBreak(int, siginfo_t* info, void*) {
  const int saved = errno;
  for (LeasedMapping& m : g_leased) {
    if (m.fd.load() < 0 || m.fd.load() != info->si_fd) continue;
    m.broken.store(true);
    if (m.data.load() != nullptr) Privatize(&m);
  }
  errno = saved;
}

bool InstallLeaseBreakHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnLeaseBreak;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(kLeaseBreakSignal, &action, nullptr) == 0;
  }();
  return installed;
}

// A slot of the table with a lease on a copy of `fd`; -1 when none can be had.
int TakeLease(int fd) {
  if (!InstallLeaseBreakHandler()) return -1;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  for (int i = 0; i < kMaxLeasedMappings; ++i) {
    if (g_leased[i].fd.load() >= 0) continue;
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -1;
    if (fcntl(own, F_SETSIG, kLeaseBreakSignal) != 0 || fcntl(own, F_SETLEASE, F_RDLCK) != 0) {
      close(own);
      return -1;
    }
    g_leased[i].broken.store(false);
    g_leased[i].privatized.store(false);
    g_leased[i].fd.store(own);
    return i;
  }
  return -1;
}

void GiveUpLease(int slot) {
  LeasedMapping& m = g_leased[slot];
  const int fd = m.fd.exchange(-1);
  fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  m.data.store(nullptr);
  m.size = 0;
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

int GetFileStamp(File* file, FileStamp* stamp) {
  const int fd = FileDescriptor::Of(file);
  struct stat st {};
  if (fd < 0 || FileDescriptor::StreamOf(file)) return kErrInvalidParameter;
  if (fstat(fd, &st) != 0) return ErrorFromErrno(errno);
  *stamp = FileStamp{IdentityFromStat(st), st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  return 0;
}

MappedFile::~MappedFile() {
  if (slot_ >= 0) GiveUpLease(slot_);
  if (data_) munmap(data_, size_);
}

int MappedFile::Map(File* file, uint64_t size) {
  const int fd = FileDescriptor::Of(file);
  if (fd < 0 || data_ || size == 0 || size > SIZE_MAX) return kErrInvalidParameter;
  // The lease comes first: what is mapped after it is the file as it stays.
  const int slot = TakeLease(fd);
  if (slot < 0) return kErrAccessDenied;
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    const int err = ErrorFromErrno(errno);
    GiveUpLease(slot);
    return err;
  }
  data_ = static_cast<uint8_t*>(p);
  size_ = static_cast<size_t>(size);
  LeasedMapping& leased = g_leased[slot];
  leased.size = size_;
  leased.data.store(data_);
  slot_ = slot;
  if (leased.broken.load()) Privatize(&leased);
  return 0;
}

void MappedFile::Release(const uint8_t* at, size_t length) const {
  // The copy that took the mapping's place is memory of its own: dropped,
  // it would read as zeros.
  if (data_ && !g_leased[slot_].privatized.load()) DropPages(at, length);
}

}  // namespace qz::platform
