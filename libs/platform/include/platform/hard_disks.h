// The machine's hard disks: whole-disk block devices backed by a device
// (loop, RAM and device-mapper disks have none) that are not removable.
#pragma once

#include <string>
#include <vector>

namespace qz::platform {

// Device paths ("/dev/vda"), sorted by name, so that disk n is the same disk
// for every caller. Returns 0 or a system error number.
int ListHardDisks(std::vector<std::string>* disks);

}  // namespace qz::platform
