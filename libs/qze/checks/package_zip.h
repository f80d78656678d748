// An Office Open XML package read as a zip with libarchive, through a
// ByteSource: what the check of its macros and the copy without them share.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "checks/byte_source.h"

namespace qze {

// Small reads: libarchive reads a block after each seek to a member.
inline constexpr size_t kPackageReadBlock = 1 << 14;
// XML parts that are read whole (the content types and relationships
// parts): real ones are a few kilobytes.
inline constexpr uint64_t kXmlPartLimit = 1 << 22;

// What libarchive reads the source through, seeking as the zip format needs
// (the central directory at the end first).
struct PackageInput {
  const ByteSource* source;
  uint64_t position = 0;
  int error = 0;  // the system error of a failed read
  std::vector<uint8_t> block = std::vector<uint8_t>(kPackageReadBlock);
};

struct PackageReaderDelete {
  void operator()(archive* a) const { archive_read_free(a); }
};
using PackageReader = std::unique_ptr<archive, PackageReaderDelete>;

// A reader of the zip in `in`, positioned before its first member; null
// when libarchive cannot open it as a zip.
PackageReader OpenPackage(PackageInput* in);

// The next member; false at the end or when the zip cannot be read further
// (*failed tells which).
bool NextPackageMember(archive* a, archive_entry** entry, bool* failed);

// The part key (opc_parts.h) of the member `entry`.
std::string PartKeyOf(archive_entry* entry);

std::string PartText(const std::vector<uint8_t>& bytes);

// What one pass over a package's members tells: the members, the content
// types part, and (when kept) the relationships parts.
struct PackageListing {
  std::vector<std::string> members;
  bool hasContentTypes = false;
  std::string contentTypes;
  std::map<std::string, std::string> rels;
};

// False when the zip cannot be listed, has too many members, or an XML part
// or all relationships parts together are too large to read.
bool ListPackage(PackageInput* in, bool keep_rels, PackageListing* out);

}  // namespace qze
