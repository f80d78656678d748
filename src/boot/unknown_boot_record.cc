#include "boot/unknown_boot_record.h"

#include <array>
#include <string_view>

#include "output/banner.h"
#include "output/catalogue.h"
#include "output/json_report.h"
#include "output/report_file.h"
#include "output/writer.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/text_encoding.h"

namespace qz {
namespace {

// A line end of the texts as the text stream writes it: CR before the LF.
constexpr std::string_view kLineEnd = "\r\r\n";

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 8;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
    table[i] = static_cast<uint16_t>(r);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

// The encoding's own constants: each character is '!' plus a nibble plus an
// offset below 64, so every character lies between '!' and 'o'.
constexpr char kBaseCharacter = '!';
uint8_t LowOffset(uint8_t key, uint32_t count) { return (key ^ static_cast<uint8_t>(count)) & 0x3F; }
uint8_t HighOffset(uint8_t key, uint32_t count) { return ((key >> 2) + count * 7) & 0x3F; }
// Rotating before the addition keeps the key from coming back to its start
// value after a block, as a purely affine update would.
uint8_t NextKey(uint8_t key, uint32_t count) {
  const uint8_t rotated = static_cast<uint8_t>(key << 3 | key >> 5);
  return static_cast<uint8_t>((rotated + count) ^ 0x5D);
}

// Text with CR LF line ends, as the text stream writes it.
void AppendText(std::wstring_view text, std::string* out) {
  const std::string bytes = platform::EncodeName(text);
  for (char c : bytes) {
    if (c == '\n') out->push_back('\r');
    out->push_back(c);
  }
}

// The 12 bytes after the sector, their check value last.
std::array<uint8_t, 12> MakeTrailer(const qze::BootRequest& r) {
  std::array<uint8_t, 12> t;
  if (r.wDrive < 0x80) {
    t = {1, static_cast<uint8_t>('A' + r.wDrive), 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  } else {
    t = {1,
         static_cast<uint8_t>(r.wDrive),
         0,
         0xFF,
         static_cast<uint8_t>(r.wTrack),
         static_cast<uint8_t>(r.wTrack >> 8),
         r.bHead,
         r.bSector,
         0xFF,
         0xFF,
         0,
         0};
  }
  const uint16_t crc = BootRecordCrc16(std::span(t).first(10), BootRecordCrc16(r.abSector));
  t[10] = static_cast<uint8_t>(crc);
  t[11] = static_cast<uint8_t>(crc >> 8);
  return t;
}

std::wstring OriginText(const qze::BootRequest& r) {
  if (r.wDrive < 0x80) return fmt::sprintf(L"%c:\r\n", static_cast<wchar_t>(L'A' + r.wDrive));
  return fmt::sprintf(L"0x%02X, head: %d, track: %d, sector: %d\r\n", r.wDrive, r.bHead, r.wTrack, r.bSector);
}

}  // namespace

uint16_t BootRecordCrc16(std::span<const uint8_t> bytes, uint16_t crc) {
  for (uint8_t b : bytes) crc = static_cast<uint16_t>(kCrcTable[crc >> 8] ^ (crc << 8) ^ b);
  return crc;
}

void EncodeBootRecordBlock(std::span<const uint8_t> bytes, uint8_t* key, std::string* out) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32_t count = static_cast<uint32_t>(bytes.size() - i);
    out->push_back(static_cast<char>(kBaseCharacter + (bytes[i] & 0x0F) + LowOffset(*key, count)));
    out->push_back(static_cast<char>(kBaseCharacter + (bytes[i] >> 4) + HighOffset(*key, count)));
    *key = NextKey(*key, count);
    if (count % 32 == 1) out->append(kLineEnd);
  }
}

std::string MakeUnknownBootEntry(const qze::BootRequest& request, const std::wstring& savedOn,
                                 const std::wstring& banner) {
  std::string out;
  AppendText(fmt::sprintf(L"\r\n# Sector saved on %s by \r\n# %s\r\n", savedOn, banner), &out);
  AppendText(L"# Origin: drive ", &out);
  AppendText(OriginText(request), &out);
  uint8_t key = kBootRecordKeyStart;
  EncodeBootRecordBlock(request.abSector, &key, &out);
  EncodeBootRecordBlock(MakeTrailer(request), &key, &out);
  AppendText(L"\r\n\r\n", &out);
  return out;
}

void StoreUnknownBootRecord(const qze::BootRequest& request) {
  WriteObjectLineF(JsonLineType::kInfo, MSG_BOOT_SAVING, std::wstring(kUnknownBootFileName));
  platform::File file;
  if (platform::OpenForAppend(kUnknownBootFileName, &file) != 0) {
    WriteObjectLineF(JsonLineType::kError, MSG_BOOT_SAVE_OPEN_FAILED, std::wstring(kUnknownBootFileName));
    return;
  }
  const std::string entry = MakeUnknownBootEntry(request, FormatDateTime(platform::LocalTimeNow()), BannerLine());
  file.Write(entry.data(), entry.size());
}

}  // namespace qz
