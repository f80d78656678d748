// Reading a container through the library's core as the program's walk
// does: every member with its name, the extraction's result and content.
#pragma once

#include <string>
#include <vector>

#include "handle/archive_handle.h"
#include "fixtures/scratch_dir.h"
#include "platform/file_io.h"
#include "qzpack/archive_records.h"

namespace qz {

struct ReadMember {
  std::string name;
  int32_t rc;
  std::string data;  // what was extracted; empty after a failure
};

inline std::wstring PutFile(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
  const std::wstring path = dir.File(name);
  platform::File file;
  platform::CreateExclusive(path, 0600, &file);
  file.Write(bytes.data(), bytes.size());
  return path;
}

// The members of `bytes` read as a file named `name`; `opened` false when no
// family took it.
inline std::vector<ReadMember> ReadMembers(const std::string& name, const std::string& bytes, bool* opened = nullptr) {
  ScratchDir dir;
  std::vector<ReadMember> members;
  qzpack::ArchiveHandle* h = qzpack::OpenArchive(PutFile(dir, name, bytes), ~qzpack::FormatSet{0}, 0);
  if (opened != nullptr) *opened = h != nullptr;
  if (h == nullptr) return members;
  for (bool more = qzpack::FindMember(h, true); more; more = qzpack::FindMember(h, false)) {
    ReadMember m{h->entry.szName, qzpack::ExtractCurrent(h, dir.path().wstring(), L"out"), ""};
    if (m.rc == qzpack::kExtractSizeUnknown) m.rc = qzpack::kExtractOk;
    m.data = ReadBytes(dir.File("out"));
    platform::RemoveFile(dir.File("out"));
    members.push_back(m);
  }
  qzpack::CloseArchive(h);
  return members;
}

}  // namespace qz
