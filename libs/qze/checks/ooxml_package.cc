/*
 * Finds the VBA project parts of a zip package and unpacks them on request. ReadPackageMacros
 * first lists the members and picks the project parts by the content types, then opens the package
 * again to read just those parts.
 */
#include "checks/ooxml_package.h"

#include <set>
#include <string>
#include <string_view>

#include "checks/opc_parts.h"
#include "checks/package_zip.h"
#include "unpack/archive_member.h"

namespace qze {
namespace {

constexpr std::string_view kContentTypesName = "[Content_Types].xml";

}  // namespace

bool IsZipFile(std::span<const uint8_t> head) {
  return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

bool NamesContentTypes(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return text.find(kContentTypesName) != std::string_view::npos;
}

bool ReadPackageMacros(const ByteSource& source, bool read_projects, uint64_t limit, PackageMacros* out) {
  *out = PackageMacros{};
  PackageInput in{&source};
  PackageListing listing;
  if (!ListPackage(&in, false, &listing)) return false;
  // A zip without content types is a success with nothing found, unlike one that cannot be listed.
  if (!listing.hasContentTypes) return true;
  const std::vector<std::string> projects = VbaProjectParts(listing.members, listing.contentTypes);
  out->vba = !projects.empty();
  if (!out->vba || !read_projects) return true;
  const std::set<std::string> wanted(projects.begin(), projects.end());
  PackageReader a = OpenPackage(&in);
  if (!a) return false;
  archive_entry* entry = nullptr;
  bool failed = false;
  std::vector<uint8_t> data;
  // The limit is shared: with 100 bytes allowed, a first project of 60 leaves 40 for the next.
  uint64_t left = limit;
  while (NextPackageMember(a.get(), &entry, &failed)) {
    if (wanted.count(PartKeyOf(entry)) &&
        ReadArchiveMember(a.get(), left, kPackageReadBlock, &data) == MemberRead::kRead) {
      // The size must be taken before the move below empties the buffer.
      left -= data.size();
      out->projects.push_back(std::move(data));
    }
  }
  return true;
}

}  // namespace qze
