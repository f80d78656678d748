/*
 * Restores a UPX-packed PE program without running it. UnpackUpx finds the pack header,
 * decompresses the data it describes into a memory image and hands that to Rebuild. Rebuild takes
 * the original headers out of the image, undoes the call filter in place and copies each section
 * from its address in the image to its offset in a new file. Lengths and offsets come from the
 * packed file, so they are checked before memory is sized or read by them.
 */
#include "unpack/upx_unpacker.h"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.h"
#include "unpack/upx_decoders.h"

namespace qze {

using qz::platform::Fits;
using qz::platform::Le16;
using qz::platform::Le32;

namespace {

constexpr uint32_t kSearchEnd = 0x1000;
constexpr size_t kPackHeaderSize = 32;
constexpr uint8_t kFormatPe32 = 9;
constexpr uint8_t kFormatPe64 = 36;
constexpr size_t kSectionHeaderSize = 40;

uint32_t Be32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The families of UPX's call filters: the low digit says which opcodes are
// converted and whether the address is stored with its bytes swapped.
struct FilterKind {
  // With marker set, a converted address is known by its first byte, which equals the pack
  // header's filterCto. With jcc, the two-byte conditional jumps are converted too.
  bool e8, e9, swapped, marker, jcc;
};

std::optional<FilterKind> KindOf(uint8_t filter) {
  const uint8_t family = filter >> 4, op = filter & 15;
  FilterKind k{};
  if (family == 4 && op == 9) return FilterKind{true, true, true, true, true};
  if ((family != 1 && family != 2 && family != 4) || op < 1 || op > 6) return std::nullopt;
  // Digits 1, 2 and 3 stand for calls, jumps and both; 4, 5 and 6 repeat this with swapped
  // addresses. Filter 0x26 thus means both, swapped, with a marker.
  k.e8 = op == 1 || op == 3 || op == 4 || op == 6;
  k.e9 = op == 2 || op == 3 || op == 5 || op == 6;
  k.swapped = op >= 4;
  k.marker = family != 1;
  return k;
}

// Where the compressed data start: right behind the pack header, which
// UPX puts at the end of the headers or at the start of its data section;
// older versions put the data at the start of the first section with raw
// data (UPX's first section only reserves the room for the image).
std::vector<uint32_t> PackedDataOffsets(const qz::pe::PeLayout& layout, const UpxPackHeader& ph) {
  std::vector<uint32_t> offsets = {ph.at + static_cast<uint32_t>(kPackHeaderSize)};
  for (const qz::pe::PeSection& s : layout.sections) {
    if (s.rawSize == 0) continue;
    // Leaves out an offset that is already listed, so the same data are not decoded twice. Only
    // the first section with raw data is considered.
    if (s.rawOffset != offsets[0]) offsets.push_back(s.rawOffset);
    break;
  }
  return offsets;
}

// Builds the original program from the unpacked data `image` of the
// packed `file`. `header_at` is where the original PE header stands in it.
std::optional<std::vector<uint8_t>> Rebuild(std::span<const uint8_t> file, const qz::pe::PeLayout& packed,
                                            std::span<uint8_t> image, const UpxPackHeader& ph) {
  // The last four bytes of the image give the offset of the original PE header. UnpackUpx refuses
  // images shorter than that.
  const uint32_t header_at = Le32(image, image.size() - 4);
  if (!Fits(image, header_at, 24) || Le32(image, header_at) != 0x00004550) return std::nullopt;
  const uint16_t count = Le16(image, header_at + 6);
  const uint16_t optional_size = Le16(image, header_at + 20);
  // Signature and COFF header take 24 bytes; with an optional header of 224 bytes and three
  // sections the sum is 24 + 224 + 120 = 368.
  const uint64_t headers = uint64_t{24} + optional_size + kSectionHeaderSize * count;
  if (!Fits(image, header_at, headers) || packed.peOffset > file.size()) return std::nullopt;

  // The original headers behind the packed file's DOS header, and their layout.
  std::vector<uint8_t> out(file.begin(), file.begin() + packed.peOffset);
  // The headers land at packed.peOffset, where the DOS header copied before them already points,
  // so ReadPeLayout can parse the result.
  out.insert(out.end(), image.begin() + header_at, image.begin() + header_at + headers);
  const std::optional<qz::pe::PeLayout> original = qz::pe::ReadPeLayout(out);
  if (!original || original->sections.empty()) return std::nullopt;
  // The image begins at the lowest section address, not at the image base: with first at 0x1000, a
  // section at 0x3000 starts at image offset 0x2000.
  uint32_t first = UINT32_MAX;
  for (const qz::pe::PeSection& s : original->sections) first = std::min(first, s.virtualAddress);

  const std::span<const uint8_t> optional(image.subspan(header_at + 24, optional_size));
  if (ph.filter != 0 && optional_size >= 24) {
    const uint32_t code_size = Le32(optional, 4), code_base = Le32(optional, 20);
    if (code_base >= first && code_base - first <= image.size()) {
      const uint32_t at = code_base - first;
      const uint32_t length = std::min<uint32_t>(code_size, static_cast<uint32_t>(image.size()) - at);
      // The filter must be undone before the sections are copied out below. Its addresses count
      // from the start of the image, hence `at` as the addend.
      if (!UndoUpxFilter(ph.filter, ph.filterCto, at, image.subspan(at, length))) return std::nullopt;
    }
  }
  uint64_t end = out.size();
  for (const qz::pe::PeSection& s : original->sections) {
    if (s.rawSize != 0) end = std::max<uint64_t>(end, uint64_t{s.rawOffset} + s.rawSize);
  }
  // Section offsets and sizes are the program's own claims, so the total is bounded before the
  // buffer grows to it.
  if (end > kMaxUpxImage) return std::nullopt;
  out.resize(static_cast<size_t>(end), 0);
  for (const qz::pe::PeSection& s : original->sections) {
    // A section whose raw data would begin inside the headers is left out, as copying it would
    // overwrite the headers just placed.
    if (s.rawSize == 0 || s.virtualAddress < first || s.rawOffset < original->tableEnd) continue;
    const uint64_t from = s.virtualAddress - first;
    if (from >= image.size()) continue;
    // Raw data beyond the end of the image keep the zeros from the resize.
    const size_t length = static_cast<size_t>(std::min<uint64_t>(s.rawSize, image.size() - from));
    std::memcpy(out.data() + s.rawOffset, image.data() + from, length);
  }
  return out;
}

}  // namespace

std::optional<UpxPackHeader> FindUpxPackHeader(std::span<const uint8_t> file, uint32_t search_from,
                                               uint64_t file_size) {
  const size_t end = std::min<size_t>(file.size(), kSearchEnd);
  // A whole pack header must fit before the end, which covers all the field reads below. A start
  // beyond the end finds nothing.
  for (size_t at = search_from; at + kPackHeaderSize <= end; ++at) {
    if (std::memcmp(file.data() + at, "UPX!", 4) != 0) continue;
    UpxPackHeader h;
    h.at = static_cast<uint32_t>(at);
    h.version = file[at + 4];
    h.format = file[at + 5];
    h.method = file[at + 6];
    h.unpackedLength = Le32(file, at + 16);
    h.packedLength = Le32(file, at + 20);
    h.filter = file[at + 28];
    h.filterCto = file[at + 29];
    // The four letters may also occur by chance, so a hit with implausible fields does not end the
    // search.
    if ((h.format == kFormatPe32 || h.format == kFormatPe64) && h.packedLength != 0 &&
        h.packedLength < h.unpackedLength && h.packedLength <= file_size) {
      return h;
    }
  }
  return std::nullopt;
}

bool UndoUpxFilter(uint8_t filter, uint8_t cto, uint32_t add, std::span<uint8_t> code) {
  const std::optional<FilterKind> kind = KindOf(filter);
  if (!kind) return false;
  if (code.size() < 5) return true;
  for (size_t i = 0; i + 5 <= code.size(); ++i) {
    const uint8_t op = code[i];
    size_t at = i + 1;  // the stored address
    bool candidate = (op == 0xE8 && kind->e8) || (op == 0xE9 && kind->e9);
    // A conditional jump has two opcode bytes, 0F 80 to 0F 8F, so its address starts one byte
    // later and needs six bytes in all.
    if (!candidate && kind->jcc && op == 0x0F && i + 6 <= code.size() && (code[i + 1] & 0xF0) == 0x80) {
      candidate = true;
      at = i + 2;
    }
    if (!candidate) continue;
    if (kind->marker && code[at] != cto) continue;
    uint32_t stored = kind->swapped ? Be32(code, at) : Le32(code, at);
    if (kind->marker) stored &= 0x00FFFFFF;
    // Turns a position-based address back into a relative one. For filter 0x26, marker 05 and add
    // 0, the bytes E8 05 00 10 20 at 0x10 give 0x1020 once the marker is masked off; less the
    // address's own position 0x11, that is 0x100F.
    qz::platform::StoreLe<uint32_t>(code.data() + at, stored - static_cast<uint32_t>(at) - add);
    // Together with the loop's increment this steps past the address, so its restored bytes are
    // not taken for opcodes.
    i = at + 3;
  }
  return true;
}

std::optional<std::vector<uint8_t>> UnpackUpx(std::span<const uint8_t> file) {
  const std::optional<qz::pe::PeLayout> layout = qz::pe::ReadPeLayout(file);
  if (!layout) return std::nullopt;
  const std::optional<UpxPackHeader> ph = FindUpxPackHeader(file, layout->tableEnd, file.size());
  // Bounds the allocation below and guarantees the four bytes at the end that Rebuild reads first.
  if (!ph || ph->unpackedLength > kMaxUpxImage || ph->unpackedLength < 4) return std::nullopt;
  std::vector<uint8_t> image(ph->unpackedLength);
  for (const uint32_t data : PackedDataOffsets(*layout, *ph)) {
    if (!Fits(file, data, ph->packedLength)) continue;
    // Decoding succeeds only when it fills the image exactly, which tells the right offset from a
    // wrong one. What a failed attempt wrote is overwritten by the next.
    if (DecodeUpxStream(ph->method, file.subspan(data, ph->packedLength), image)) {
      return Rebuild(file, *layout, image, *ph);
    }
  }
  return std::nullopt;
}

}  // namespace qze
