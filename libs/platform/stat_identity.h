// Internal to the platform layer: which file a stat result describes.
#pragma once

#include <sys/stat.h>

#include "platform/file_actions.h"

namespace qz::platform {

FileIdentity IdentityFromStat(const struct stat& st);

}  // namespace qz::platform
