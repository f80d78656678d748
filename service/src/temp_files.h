// Names for the daemon's temporary files (streams received, archive members,
// the engine's own): "qzscand-<pid>-<sequence>.tmp" in one directory, the
// sequence shared by every thread. The files are created exclusively, so a
// name planted in advance is passed over, never written through.
#pragma once

#include <string>

#include "platform/file_io.h"

namespace qz::service {

// Sets the directory (ending in '/'); before any thread starts.
void SetTempDirectory(const std::wstring& directory);
const std::wstring& TempDirectory();
// A fresh name (the name alone) in the directory.
std::wstring NewTempName();
// Creates a new file with mode 0600: 0 with *path its full path, or the error.
int CreateTempFile(platform::File* file, std::wstring* path);

}  // namespace qz::service
