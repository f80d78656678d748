#include "platform/hard_disks.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"

namespace qz::platform {
namespace {

constexpr char kBlockDirectory[] = "/sys/block";

bool IsFixedDisk(int block_dir, const char* name) {
  const std::string base(name);
  if (faccessat(block_dir, (base + "/device").c_str(), F_OK, 0) != 0) return false;
  const int fd = openat(block_dir, (base + "/removable").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char flag = '1';
  const bool read_ok = read(fd, &flag, 1) == 1;
  close(fd);
  return read_ok && flag == '0';
}

}  // namespace

int ListHardDisks(std::vector<std::string>* disks) {
  disks->clear();
  DIR* dir = opendir(kBlockDirectory);
  if (!dir) return ErrorFromErrno(errno);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (IsFixedDisk(dirfd(dir), entry->d_name)) disks->push_back(std::string("/dev/") + entry->d_name);
  }
  closedir(dir);
  std::sort(disks->begin(), disks->end());
  return 0;
}

}  // namespace qz::platform
