// The hard disks whose first sectors the engine checks. The engine setting
// QZE_DISKS (an environment variable holding a colon-separated list of image
// files) takes the place of the machine's disks: its files are hard disks
// 0x80, 0x81, ... in list order, and an empty value means no disk at all.
// Without it the disks are the machine's whole-disk block devices that this
// process can open for reading, so an ordinary user has none.
#pragma once

#include <string>
#include <vector>

namespace qze {

inline constexpr char kDisksSetting[] = "QZE_DISKS";
// Drive numbers 0x80 to 0xFF.
inline constexpr size_t kMaxHardDisks = 128;

std::vector<std::wstring> HardDisks();

}  // namespace qze
