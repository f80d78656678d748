// Internal to the platform layer: the system descriptor behind a File.
#pragma once

#include "platform/file_io.h"

namespace qz::platform {

struct FileDescriptor {
  static int& Of(File* file) { return file->fd_; }
  // The stream that a file in memory stands for (its content is put back at
  // Close when it was opened for writing).
  static std::unique_ptr<StreamRef, StreamRefDeleter>& StreamOf(File* file) { return file->stream_; }
};

}  // namespace qz::platform
