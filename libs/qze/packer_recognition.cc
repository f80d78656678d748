#include "packer_recognition.h"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.h"

namespace qze {

using qz::platform::Le32;

namespace {

// Section names that a packer gives the sections it creates.
struct PackerSection {
  const char* section;
  std::string_view packer;
};
constexpr PackerSection kPackerSections[] = {
    {"UPX0", "UPX"},         {"UPX1", "UPX"},       {"UPX2", "UPX"},
    {".aspack", "ASPack"},   {".petite", "Petite"}, {".WWP32", "WWPack32"},
    {"MEW", "MEW"},          {".MPRESS1", "MPRESS"}, {".MPRESS2", "MPRESS"},
};

// The UPX pack header: "UPX!", version, format, method, level, two
// checksums, then the unpacked and the packed length. It stands between the
// section table and the first section's data.
constexpr char kUpxMagic[] = "UPX!";
constexpr size_t kUpxFormat = 5;
constexpr size_t kUpxUnpackedLength = 16;
constexpr size_t kUpxPackedLength = 20;
constexpr size_t kUpxHeaderSize = 24;
constexpr uint8_t kUpxFormatPe32 = 9;
constexpr uint8_t kUpxFormatPe32Plus = 36;
constexpr size_t kHeaderAreaEnd = 0x1000;  // where the search for it stops

bool NameIs(const PeSection& s, const char* name) {
  const size_t n = std::strlen(name);
  return n <= s.name.size() && std::memcmp(s.name.data(), name, n) == 0 &&
         (n == s.name.size() || s.name[n] == '\0');
}

bool HasUpxPackHeader(const ExecutableHeader& header, std::span<const uint8_t> head,
                      uint64_t file_size) {
  const size_t end = std::min(head.size(), kHeaderAreaEnd);
  for (size_t at = header.pe_headers_end; at + kUpxHeaderSize <= end; ++at) {
    if (std::memcmp(head.data() + at, kUpxMagic, 4) != 0) continue;
    const uint8_t format = head[at + kUpxFormat];
    const uint32_t unpacked = Le32(head, at + kUpxUnpackedLength);
    const uint32_t packed = Le32(head, at + kUpxPackedLength);
    if ((format == kUpxFormatPe32 || format == kUpxFormatPe32Plus) && packed != 0 &&
        packed < unpacked && packed <= file_size) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view RecognisePacker(const ExecutableHeader& header, std::span<const uint8_t> head,
                                 uint64_t file_size, bool read_pack_header) {
  if (header.kind != ExecutableKind::kPe || header.pe_headers_end == 0) return {};
  for (const PeSection& s : header.sections) {
    for (const PackerSection& p : kPackerSections) {
      if (NameIs(s, p.section)) return p.packer;
    }
  }
  if (read_pack_header && HasUpxPackHeader(header, head, file_size)) return "UPX";
  return {};
}

}  // namespace qze
