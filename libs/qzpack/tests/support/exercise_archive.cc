#include "support/exercise_archive.h"

#include <cstdlib>
#include <vector>

#include "handle/archive_handle.h"
#include "platform/file_io.h"
#include "qzpack/archive_records.h"

namespace qzpack {
namespace {

// Into memory of the member's stated size (a stated size beyond the bound
// is left to the file), so that one larger than it says runs out of room.
int32_t ExtractIntoMemory(ArchiveHandle* handle) {
  constexpr int64_t kBound = int64_t{1} << 20;
  const int64_t stated = handle->entry.qwSize;
  std::vector<uint8_t> memory(static_cast<size_t>(stated >= 0 && stated <= kBound ? stated : kBound));
  uint64_t size = 0;
  const int32_t rc = ExtractCurrentToMemory(handle, memory.data(), memory.size(), &size);
  if (size > memory.size()) std::abort();
  return rc;
}

}  // namespace

ExerciseResult ExerciseArchive(const std::wstring& path, const std::wstring& scratchDir, FormatSet formats,
                               const ReaderFamily* family) {
  ExerciseResult result;
  ArchiveHandle* handle = OpenArchive(path, formats, 0, family);
  if (handle == nullptr) return result;
  result.opened = true;
  const std::wstring name = L"member.out";
  std::wstring out = scratchDir;
  if (!out.empty() && out.back() != L'/') out.push_back(L'/');
  out += name;
  for (bool more = FindMember(handle, true); more; more = FindMember(handle, false)) {
    ++result.members;
    if (handle->entry.dwAttributes & kMemberNotFile) continue;
    const int32_t rc =
        result.members % 2 == 0 ? ExtractIntoMemory(handle) : ExtractCurrent(handle, scratchDir, name);
    if (rc == kExtractOk || rc == kExtractSizeUnknown) {
      ++result.extracted;
    } else {
      ++result.failed;
    }
    qz::platform::RemoveFile(out);
  }
  CloseArchive(handle);
  return result;
}

}  // namespace qzpack
