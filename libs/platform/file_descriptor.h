// Internal to the platform layer: the system descriptor behind a File.
#pragma once

#include "platform/file_io.h"

namespace qz::platform {

struct FileDescriptor {
  static int& Of(File* file) { return file->fd_; }
};

}  // namespace qz::platform
