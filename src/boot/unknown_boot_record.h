// The file "ukb.sav" in the current directory, to which boot records that
// the engine does not know are appended for later analysis, one entry each:
// an empty line, the date and program lines, the origin line, the sector in
// sixteen lines of 64 characters, a 24-character trailer line and two empty
// lines. Every line end is CR CR LF (CR LF written through a text stream).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "qze/engine_records.h"

namespace qz {

inline constexpr wchar_t kUnknownBootFileName[] = L"ukb.sav";

// Writes MSG_BOOT_SAVING and appends the request's sector to "ukb.sav";
// MSG_BOOT_SAVE_OPEN_FAILED when the file cannot be opened.
void StoreUnknownBootRecord(const qze::BootRequest& request);

// The whole entry as the file receives it; `savedOn` is the date and time
// text, `banner` the program's banner line.
std::string MakeUnknownBootEntry(const qze::BootRequest& request, const std::wstring& savedOn,
                                 const std::wstring& banner);

// CRC-16 with the polynomial 0x1021, not reflected, initial value 0, the
// byte added after each table step, no final exclusive-or: "abc" gives
// 0x1EE4, "123456789" 0xBEEF.
uint16_t BootRecordCrc16(std::span<const uint8_t> bytes, uint16_t crc = 0);

// Appends `bytes` in the entry's text encoding: two printable characters a
// byte, a line end after each byte whose count (down from the block's
// length to 1) leaves 1 when divided by 32. *key runs on across blocks.
void EncodeBootRecordBlock(std::span<const uint8_t> bytes, uint8_t* key, std::string* out);
// The key's value before the sector.
inline constexpr uint8_t kBootRecordKeyStart = 0xA7;

}  // namespace qz
