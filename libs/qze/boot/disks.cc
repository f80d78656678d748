/*
 * Builds the list of disk paths, from the environment setting when it is set and otherwise from
 * the platform's devices that open; both ways stop at kMaxHardDisks.
 */
#include "boot/disks.h"

#include "platform/hard_disks.h"
#include "platform/process.h"
#include "platform/random_access_file.h"
#include "platform/text_encoding.h"

namespace qze {
namespace {

std::vector<std::wstring> ImageFiles(const std::wstring& list) {
  std::vector<std::wstring> disks;
  // Empty pieces are skipped: "a::b" gives a and b. The last piece sets start to size + 1, which
  // ends the loop.
  for (size_t start = 0; start <= list.size() && disks.size() < kMaxHardDisks;) {
    const size_t colon = list.find(L':', start);
    const size_t end = colon == std::wstring::npos ? list.size() : colon;
    if (end > start) disks.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return disks;
}

}  // namespace

std::vector<std::wstring> HardDisks() {
  // A set but empty value also returns here, with no disks.
  if (const auto setting = qz::platform::GetEnv(kDisksSetting)) return ImageFiles(*setting);
  std::vector<std::string> devices;
  std::vector<std::wstring> disks;
  if (qz::platform::ListHardDisks(&devices) != 0) return disks;
  for (const std::string& device : devices) {
    const std::wstring path = qz::platform::DecodeName(device);
    qz::platform::RandomAccessFile probe;
    if (probe.Open(path) == 0 && disks.size() < kMaxHardDisks) disks.push_back(path);
  }
  return disks;
}

}  // namespace qze
