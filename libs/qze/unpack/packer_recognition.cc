/*
 * Judges from a PE program's headers whether a packer made it. RecognisePacker works on a header
 * that is already parsed, tries the section names first and turns to the UPX pack header only when
 * no name fits. IsPackedProgram parses the raw bytes itself and, without a pack header, looks at
 * the section that execution starts in.
 */
#include "unpack/packer_recognition.h"

#include <algorithm>
#include <cstring>

#include "pe/pe_layout.h"
#include "unpack/upx_unpacker.h"

namespace qze {
namespace {

// Section names that a packer gives the sections it creates.
struct PackerSection {
  const char* section;
  std::string_view packer;
};
constexpr PackerSection kPackerSections[] = {
    {"UPX0", "UPX"},        {"UPX1", "UPX"}, {"UPX2", "UPX"},        {".aspack", "ASPack"},  {".petite", "Petite"},
    {".WWP32", "WWPack32"}, {"MEW", "MEW"},  {".MPRESS1", "MPRESS"}, {".MPRESS2", "MPRESS"},
};

// Compares whole names: "MEW" fits a field that holds "MEW" and a zero byte, but not "MEWX". A
// name that fills the field has no zero byte behind it.
bool NameIs(const PeSection& s, const char* name) {
  const size_t n = std::strlen(name);
  return n <= s.name.size() && std::memcmp(s.name.data(), name, n) == 0 &&
         (n == s.name.size() || s.name[n] == '\0');
}

}  // namespace

std::string_view RecognisePacker(const ExecutableHeader& header, std::span<const uint8_t> head, uint64_t file_size,
                                 bool read_pack_header) {
  if (header.kind != ExecutableKind::kPe || header.peHeadersEnd == 0) return {};
  for (const PeSection& s : header.sections) {
    for (const PackerSection& p : kPackerSections) {
      if (NameIs(s, p.section)) return p.packer;
    }
  }
  if (read_pack_header && FindUpxPackHeader(head, header.peHeadersEnd, file_size)) return "UPX";
  return {};
}

bool IsPackedProgram(std::span<const uint8_t> head) {
  const std::optional<qz::pe::PeLayout> layout = qz::pe::ReadPeLayout(head);
  if (!layout) return false;
  // Only the head is known here, so UINT64_MAX switches off the check of the packed length against
  // the file size.
  if (FindUpxPackHeader(head, layout->tableEnd, UINT64_MAX)) return true;
  if (layout->machine != qz::pe::kMachineI386 || layout->pe32Plus || layout->entry == 0) return false;
  const qz::pe::PeSection* entry = qz::pe::SectionAt(*layout, layout->entry);
  return !entry || (entry->characteristics & qz::pe::kSectionWritable);
}

}  // namespace qze
