// Internal to the platform layer: reaching a path of any length. The system
// refuses paths of PATH_MAX bytes or more, so such a path is resolved from its
// directory, opened one component at a time.
#pragma once

#include <string>

namespace qz::platform {

// A directory descriptor and the last component to use relative to it.
// dirfd is AT_FDCWD (and leaf the whole path) for a path the system takes
// as it is; otherwise an owned descriptor of the parent directory.
struct PathAt {
  int dirfd = -1;
  std::string leaf;
  PathAt() = default;
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;
  ~PathAt();
};

// 0 or a system error number (platform/errors.h).
int ResolvePathAt(const std::string& path, PathAt* at);

}  // namespace qz::platform
