#include "match/program_layout.h"

#include "unpack/executable_header.h"

namespace qze {

std::optional<ProgramLayout> ReadProgramLayout(std::span<const uint8_t> head, uint64_t file_size) {
  const ExecutableHeader h = ReadExecutableHeader(head, file_size);
  if (h.kind != ExecutableKind::kPe || h.pe_headers_end == 0) return std::nullopt;
  ProgramLayout layout;
  for (const PeSection& s : h.sections) layout.sections.push_back({s.raw_offset, s.raw_size});
  // The entry point maps to the file through the section that holds it; in
  // front of the first section it lies in the headers, which are mapped as
  // they stand in the file.
  const uint32_t rva = h.entry_point;
  bool in_section = false;
  for (const PeSection& s : h.sections) {
    if (rva < s.virtual_address) continue;
    const uint64_t delta = rva - s.virtual_address;
    const uint64_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
    if (delta >= span) continue;
    in_section = true;
    if (delta < s.raw_size) layout.entry = uint64_t{s.raw_offset} + delta;
    break;
  }
  if (!in_section && rva < h.pe_headers_end) layout.entry = rva;
  return layout;
}

}  // namespace qze
