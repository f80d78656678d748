// Small files of the user's own cache folder: $XDG_CACHE_HOME/qzcls, else
// $HOME/.cache/qzcls. What is kept there saves work and is never needed: a
// file that cannot be read or written only costs the work again.
#pragma once

#include <string>
#include <string_view>

namespace qz::platform {

// Reads the cache file `name` (a plain file name) into *content. Returns 0,
// or an error number when the folder or the file is missing, is not the
// caller's own, or may be written by others (its content is not trusted
// then).
int ReadPrivateCacheFile(std::string_view name, std::string* content);

// Replaces the cache file `name` with `content` in one step (a new file
// beside it, renamed over it), creating the folder with mode 0700 when it
// is missing. Returns 0 or an error number; on failure the old file stays.
int WritePrivateCacheFile(std::string_view name, std::string_view content);

}  // namespace qz::platform
