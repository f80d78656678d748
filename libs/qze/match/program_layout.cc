#include "match/program_layout.h"

#include "pe/pe_layout.h"
#include "pe/version_info.h"
#include "unpack/executable_header.h"

namespace qze {

std::optional<ProgramLayout> ReadProgramLayout(std::span<const uint8_t> head, uint64_t file_size) {
  const ExecutableHeader h = ReadExecutableHeader(head, file_size);
  if (h.kind != ExecutableKind::kPe || h.peHeadersEnd == 0) return std::nullopt;
  ProgramLayout layout;
  for (const PeSection& s : h.sections) layout.sections.push_back({s.rawOffset, s.rawSize});
  // The entry point maps to the file through the section that holds it; in
  // front of the first section it lies in the headers, which are mapped as
  // they stand in the file.
  const uint32_t rva = h.entryPoint;
  bool in_section = false;
  for (const PeSection& s : h.sections) {
    if (rva < s.virtualAddress) continue;
    const uint64_t delta = rva - s.virtualAddress;
    const uint64_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
    if (delta >= span) continue;
    in_section = true;
    if (delta < s.rawSize) layout.entry = uint64_t{s.rawOffset} + delta;
    break;
  }
  if (!in_section && rva < h.peHeadersEnd) layout.entry = rva;
  return layout;
}

std::vector<ProgramLayout::VersionString> ReadVersionStrings(const qz::platform::RandomAccessFile& file,
                                                             uint64_t size) {
  std::vector<ProgramLayout::VersionString> out;
  const std::optional<qz::pe::PeLayout> layout = qz::pe::ReadPeHeaders(file, size);
  if (!layout) return out;
  for (const qz::pe::VersionString& s : qz::pe::ReadVersionStrings(file, size, *layout)) {
    out.push_back({s.offset, s.end});
  }
  return out;
}

}  // namespace qze
