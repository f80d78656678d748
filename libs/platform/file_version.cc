#include "platform/file_version.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

namespace qz::platform {
namespace {

constexpr uint32_t kProgramHeaderNote = 4;  // PT_NOTE
constexpr uint32_t kMaxProgramHeaders = 256;
constexpr uint64_t kMaxNoteSegment = 1 << 16;

// Fields of an ELF file in its own byte order and word size.
struct ElfReader {
  bool is64 = false;
  bool littleEndian = true;

  uint64_t Field(const uint8_t* p, size_t bytes) const {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) {
      const uint8_t b = littleEndian ? p[bytes - 1 - i] : p[i];
      v = (v << 8) | b;
    }
    return v;
  }
};

bool ReadAt(File* file, uint64_t offset, void* buffer, size_t size) {
  if (file->Seek(offset) != 0) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    size_t got = 0;
    if (file->Read(p, size, &got) != 0 || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

uint64_t Align4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Looks through one note segment for the version note.
bool FindVersionNote(const ElfReader& elf, const std::vector<uint8_t>& notes, std::array<uint16_t, 4>* parts) {
  size_t at = 0;
  while (at + 12 <= notes.size()) {
    const uint64_t nameSize = elf.Field(&notes[at], 4);
    const uint64_t descSize = elf.Field(&notes[at + 4], 4);
    const uint64_t type = elf.Field(&notes[at + 8], 4);
    const uint64_t name = at + 12;
    const uint64_t desc = name + Align4(nameSize);
    if (desc > notes.size() || Align4(descSize) > notes.size() - desc) return false;
    const std::string_view owner(reinterpret_cast<const char*>(&notes[name]), nameSize);
    if (type == kVersionNoteType && descSize == 8 && owner == std::string_view(kVersionNoteOwner, 3)) {
      for (size_t i = 0; i < 4; ++i) (*parts)[i] = static_cast<uint16_t>(elf.Field(&notes[desc + 2 * i], 2));
      return true;
    }
    at = desc + Align4(descSize);
  }
  return false;
}

}  // namespace

bool GetFileVersion(const std::wstring& path, std::array<uint16_t, 4>* parts) {
  parts->fill(0);
  File file;
  if (OpenForRead(path, &file) != 0) return false;
  uint8_t header[64] = {};
  if (!ReadAt(&file, 0, header, sizeof header) || std::memcmp(header,
                                                              "\x7f"
                                                              "ELF",
                                                              4) != 0)
    return false;
  ElfReader elf;
  elf.is64 = header[4] == 2;
  elf.littleEndian = header[5] == 1;
  const size_t word = elf.is64 ? 8 : 4;
  const uint64_t phOffset = elf.Field(header + (elf.is64 ? 32 : 28), word);
  const uint64_t phSize = elf.Field(header + (elf.is64 ? 54 : 42), 2);
  const uint64_t phCount = elf.Field(header + (elf.is64 ? 56 : 44), 2);
  if (phCount > kMaxProgramHeaders || phSize < (elf.is64 ? 56u : 32u) || phSize > 256) return false;
  for (uint64_t i = 0; i < phCount; ++i) {
    uint8_t ph[256];
    if (!ReadAt(&file, phOffset + i * phSize, ph, phSize)) return false;
    if (elf.Field(ph, 4) != kProgramHeaderNote) continue;
    const uint64_t offset = elf.Field(ph + (elf.is64 ? 8 : 4), word);
    const uint64_t size = elf.Field(ph + (elf.is64 ? 32 : 16), word);
    if (size > kMaxNoteSegment) continue;
    std::vector<uint8_t> notes(size);
    if (!ReadAt(&file, offset, notes.data(), notes.size())) continue;
    if (FindVersionNote(elf, notes, parts)) return true;
  }
  parts->fill(0);
  return false;
}

}  // namespace qz::platform
