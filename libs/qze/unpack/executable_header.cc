#include "unpack/executable_header.h"

#include <algorithm>
#include <string_view>

#include "platform/little_endian.h"

namespace qze {

using qz::platform::Fits;
using qz::platform::Le16;
using qz::platform::Le32;

namespace {

// DOS header fields.
constexpr size_t kDosFixedSize = 0x1C;  // the fields a DOS loader reads
constexpr size_t kLastPageBytes = 0x02;
constexpr size_t kPages = 0x04;
constexpr size_t kHeaderParagraphs = 0x08;
constexpr size_t kInitialIp = 0x14;
constexpr size_t kInitialCs = 0x16;
constexpr size_t kRelocationTable = 0x18;
constexpr size_t kNewHeaderOffset = 0x3C;
// A relocation table at 0x40 or later leaves room for the new-header offset:
// the mark of programs that carry a newer header behind the DOS one.
constexpr uint16_t kNewFormatRelocations = 0x40;
constexpr uint32_t kRealModeMemory = 0x100000;

// What a DOS stub prints when the program behind it needs Windows. A stub
// that says so promises a new header.
constexpr std::string_view kWindowsStubTexts[] = {
    "This program cannot be run in DOS mode",
    "This program must be run under Win32",
    "requires Microsoft Windows",
};
constexpr size_t kStubSearchBytes = 512;

// PE header fields.
constexpr size_t kCoffSize = 20;
constexpr size_t kSectionCount = 2;         // in the COFF header
constexpr size_t kOptionalHeaderSize = 16;  // in the COFF header
constexpr uint16_t kPe32 = 0x10B;
constexpr uint16_t kPe32Plus = 0x20B;
constexpr size_t kEntryPoint = 16;  // in the optional header
constexpr size_t kSizeOfImage = 56;
// The optional header up to and with NumberOfRvaAndSizes. (The data
// directories are not judged: the loader needs none of them to map the
// file, and packers put code there.)
constexpr size_t kPe32Fixed = 96;
constexpr size_t kPe32PlusFixed = 112;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kMaxSections = 96;  // what the system loader accepts
// The loader reads section data from PointerToRawData rounded down to this.
constexpr uint32_t kRawOffsetRounding = 0x200;

bool HasText(std::span<const uint8_t> bytes, std::string_view text) {
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  return std::string_view(begin, bytes.size()).find(text) != std::string_view::npos;
}

bool AnnouncesWindows(std::span<const uint8_t> head) {
  const auto stub = head.first(std::min(head.size(), kStubSearchBytes));
  return std::any_of(std::begin(kWindowsStubTexts), std::end(kWindowsStubTexts),
                     [&](std::string_view t) { return HasText(stub, t); });
}

void ReadPe(std::span<const uint8_t> head, uint64_t file_size, uint32_t pe, ExecutableHeader* h) {
  h->kind = ExecutableKind::kPe;
  const uint64_t coff = pe + 4ull;
  const uint64_t optional = coff + kCoffSize;
  if (!Fits(head, coff, kCoffSize + 2)) {
    h->shortFile = file_size < optional + 2;
    return;
  }
  const uint16_t sections = Le16(head, coff + kSectionCount);
  const uint16_t optional_size = Le16(head, coff + kOptionalHeaderSize);
  const uint16_t magic = Le16(head, optional);
  if (magic != kPe32 && magic != kPe32Plus) {
    h->badHeader = true;
    return;
  }
  const size_t fixed = magic == kPe32 ? kPe32Fixed : kPe32PlusFixed;
  if (optional_size < fixed || sections > kMaxSections) {
    h->badHeader = true;
    return;
  }
  const uint64_t table = optional + optional_size;
  const uint64_t table_end = table + kSectionHeaderSize * sections;
  if (file_size < table_end) h->shortFile = true;
  if (!Fits(head, optional, fixed)) return;

  const uint32_t entry = Le32(head, optional + kEntryPoint);
  h->entryPoint = entry;
  const uint32_t image_size = Le32(head, optional + kSizeOfImage);
  if (entry != 0 && entry >= image_size) h->badStart = true;

  if (!Fits(head, table, table_end - table)) return;
  h->peHeadersEnd = static_cast<uint32_t>(table_end);
  for (uint16_t i = 0; i < sections; ++i) {
    const size_t at = table + kSectionHeaderSize * i;
    PeSection s;
    std::copy_n(head.begin() + at, s.name.size(), s.name.begin());
    s.virtualSize = Le32(head, at + 8);
    s.virtualAddress = Le32(head, at + 12);
    s.rawSize = Le32(head, at + 16);
    s.rawOffset = Le32(head, at + 20);
    h->sections.push_back(s);
    if (s.rawSize == 0) continue;
    // What the loader maps at the least: the raw data, no more than the
    // section's virtual size.
    const uint64_t start = s.rawOffset & ~(kRawOffsetRounding - 1);
    const uint64_t length = s.virtualSize != 0 ? std::min(s.rawSize, s.virtualSize) : s.rawSize;
    if (start + length > file_size) h->shortFile = true;
  }
}

void ReadDos(std::span<const uint8_t> head, uint64_t file_size, ExecutableHeader* h) {
  h->kind = ExecutableKind::kDos;
  if (file_size < kDosFixedSize) {
    h->badHeader = true;
    return;
  }
  if (!Fits(head, 0, kDosFixedSize)) return;
  const uint32_t last_page = Le16(head, kLastPageBytes);
  const uint32_t pages = Le16(head, kPages);
  const uint32_t header = Le16(head, kHeaderParagraphs) * 16u;
  // A page has 512 bytes: a larger count is no DOS header (text that starts
  // with "MZ" has one), and nothing else in it can be trusted.
  if (last_page >= 512) {
    h->badHeader = true;
    return;
  }
  const uint32_t image = pages * 512 - (last_page != 0 ? 512 - last_page : 0);
  if (pages == 0 || header > image) {
    h->badHeader = true;
  } else {
    if (file_size < image) h->shortFile = true;
    const uint32_t entry = ((Le16(head, kInitialCs) << 4) + Le16(head, kInitialIp)) % kRealModeMemory;
    if (entry >= image - header) h->badStart = true;
  }
  if (Le16(head, kRelocationTable) < kNewFormatRelocations || file_size < kNewHeaderOffset + 4 ||
      !Fits(head, kNewHeaderOffset, 4)) {
    return;
  }
  const uint32_t offset = Le32(head, kNewHeaderOffset);
  if (offset != 0 && offset > file_size - 4) {
    h->badHeader = true;  // the new header would lie beyond the end
  } else if (AnnouncesWindows(head)) {
    h->badHeader = true;  // the stub promises a new header that is not there
  }
}

}  // namespace

ExecutableHeader ReadExecutableHeader(std::span<const uint8_t> head, uint64_t file_size) {
  ExecutableHeader h;
  if (head.size() >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    h.kind = ExecutableKind::kElf;
    return h;
  }
  if (head.size() < 2 || !((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'))) {
    return h;
  }
  if (Fits(head, kNewHeaderOffset, 4)) {
    const uint32_t offset = Le32(head, kNewHeaderOffset);
    if (Fits(head, offset, 4) && head[offset] == 'P' && head[offset + 1] == 'E' && head[offset + 2] == 0 &&
        head[offset + 3] == 0) {
      ReadPe(head, file_size, offset, &h);
      return h;
    }
    if (Fits(head, offset, 2) && offset >= kDosFixedSize &&
        ((head[offset] == 'N' && head[offset + 1] == 'E') ||
         (head[offset] == 'L' && (head[offset + 1] == 'E' || head[offset + 1] == 'X')))) {
      h.kind = ExecutableKind::kNew;
      return h;
    }
    // A new header beyond the bytes read cannot be judged from here.
    if (offset != 0 && offset <= file_size - 4 && !Fits(head, offset, 4)) {
      h.kind = ExecutableKind::kDos;
      return h;
    }
  }
  ReadDos(head, file_size, &h);
  return h;
}

}  // namespace qze
