// Reading a container through the library's core as the program's walk
// does: every member with its name, the extraction's result and content;
// the family that opens it is the one the former fixed order chose.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/scratch_dir.h"
#include "handle/archive_handle.h"
#include "platform/file_io.h"
#include "qzpack/archive_records.h"

namespace qz {

struct ReadMember {
  std::string name;
  int32_t rc;
  std::string data;  // what was extracted; empty after a failure
};

// The order in which the families were once asked, the first that opened a
// file reading it: the reference for the bids, which must choose alike.
inline constexpr const qzpack::ReaderFamily* kFormerFamilyOrder[] = {
    &qzpack::kMailFamily,    &qzpack::kZipMethodsFamily, &qzpack::kNsisFamily,   &qzpack::kAutoItFamily,
    &qzpack::kIsSetupFamily, &qzpack::kLibarchiveFamily, &qzpack::kMspackFamily, &qzpack::kOle2Family,
    &qzpack::kPdfFamily,     &qzpack::kRtfFamily,        &qzpack::kHtmlFamily,   &qzpack::kTnefFamily,
    &qzpack::kBinHexFamily,  &qzpack::kSisFamily,        &qzpack::kArjFamily,    &qzpack::kIsCabinetFamily};

// The family that the former order would have read the file with; null
// when none opens it.
inline const qzpack::ReaderFamily* FormerChoice(const std::wstring& path) {
  for (const qzpack::ReaderFamily* family : kFormerFamilyOrder) {
    qzpack::FormatId format = qzpack::kFormatNone;
    if (void* state = family->open(path, ~qzpack::FormatSet{0}, &format)) {
      family->close(state);
      return family;
    }
  }
  return nullptr;
}

inline std::wstring PutFile(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
  const std::wstring path = dir.File(name);
  platform::File file;
  platform::CreateExclusive(path, 0600, &file);
  file.Write(bytes.data(), bytes.size());
  return path;
}

// The members of `bytes` read as a file named `name`; `opened` false when no
// family took it.
inline std::vector<ReadMember> ReadMembers(const std::string& name, const std::string& bytes,
                                           bool* opened = nullptr) {
  ScratchDir dir;
  std::vector<ReadMember> members;
  const std::wstring path = PutFile(dir, name, bytes);
  qzpack::ArchiveHandle* h = qzpack::OpenArchive(path, ~qzpack::FormatSet{0}, 0);
  if (opened != nullptr) *opened = h != nullptr;
  // A family added since reads what it takes; the others read as before.
  const bool formerFamily = h == nullptr || std::find(std::begin(kFormerFamilyOrder), std::end(kFormerFamilyOrder),
                                                      h->family) != std::end(kFormerFamilyOrder);
  const qzpack::ReaderFamily* former = FormerChoice(path);
  if (formerFamily) {
    EXPECT_EQ(h != nullptr ? h->family : nullptr, former)
        << name << " was read by " << (former != nullptr ? former->name : "no family");
  }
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
