// The carver of embedded programs: the PE layout of an object, the search
// for embedded headers (whole and in pieces, as the matcher's reads give
// them), the carved extents, and whether a program counts as packed.
#include <cstdint>
#include <span>

#include "pe/pe_layout.h"
#include "unpack/embedded_programs.h"
#include "unpack/packer_recognition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (const auto layout = qz::pe::ReadPeLayout(bytes)) {
    qz::pe::PeFileExtent(*layout, size, false);
    qz::pe::SectionAt(*layout, layout->entry);
  }
  qze::IsPackedProgram(bytes);
  for (const uint64_t at : qze::FindEmbeddedPrograms(bytes)) qze::CarveProgram(bytes.subspan(at));
  qze::EmbeddedProgramFinder finder;
  const size_t piece = size > 0 ? 1 + data[0] % 97 : 1;
  for (size_t at = 0; at < size; at += piece) finder.Look(bytes.subspan(at, std::min(piece, size - at)), at);
  for (const uint64_t at : finder.unchecked()) {
    if (at < size) qze::CarveProgram(bytes.subspan(at));
  }
  return 0;
}
