#include "support/exercise_archive.h"

#include "handle/archive_handle.h"
#include "platform/file_io.h"
#include "qzpack/archive_records.h"

namespace qzpack {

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
    const int32_t rc = ExtractCurrent(handle, scratchDir, name);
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
