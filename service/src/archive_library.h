// The archive library QZPACK32.DLL as the daemon uses it: loaded once with
// every format in its use list, walked from any number of threads (each walk
// has handles of its own).
#pragma once

#include <string>

#include "common/container_chain.h"
#include "qzpack/archive_records.h"

namespace qz::service {

class ArchiveLibrary {
 public:
  // Loads the library from `directory` (ending in '/') and puts every
  // supported format into the use list. 0, or an error number with *error.
  int Load(const std::wstring& directory, std::string* error);
  ~ArchiveLibrary();

  void* Open(const std::wstring& path) const;
  int32_t First(void* archive, qzpack::ArchiveMemberEntry** member) const { return findFirst_(archive, member); }
  int32_t Next(void* archive, qzpack::ArchiveMemberEntry** member) const { return findNext_(archive, member); }
  int32_t Extract(void* archive, const qzpack::ArchiveMemberEntry* member, const std::wstring& directory,
                  const std::wstring& name) const {
    return extract_(archive, member, directory.c_str(), name.c_str());
  }
  void Close(void* archive) const { close_(archive); }
  // The kind of container the open archive is (container_chain.h).
  uint8_t Kind(void* archive) const { return ArchiveContainerKind(getType_, archive); }

 private:
  void* module_ = nullptr;
  void* useList_ = nullptr;
  qzpack::ArchiveOpenWFunction open_ = nullptr;
  qzpack::ArchiveExtractFileWFunction extract_ = nullptr;
  qzpack::ArchiveCloseWFunction close_ = nullptr;
  qzpack::ArchiveGetTypeWFunction getType_ = nullptr;
  qzpack::ArchiveFindFirstFunction findFirst_ = nullptr;
  qzpack::ArchiveFindNextFunction findNext_ = nullptr;
  qzpack::ArchiveDoneUseListFunction doneUseList_ = nullptr;
};

}  // namespace qz::service
