// Conversions between the program's wide text and the bytes of the outside
// world. File names are bytes: decoding maps every byte that is not part of a
// valid UTF-8 sequence to U+DC80 + byte, and encoding maps it back, so every
// existing name survives a round trip. The console "OEM code page" is the same
// encoding.
#pragma once

#include <string>
#include <string_view>

namespace qz::platform {

std::wstring DecodeName(std::string_view bytes);
std::string EncodeName(std::wstring_view text);
// The byte that DecodeName escaped into `c`, or -1 when `c` is a character.
int EscapedByte(wchar_t c);

// Appends text as UTF-16 little endian (surrogate pairs above U+FFFF; escaped
// bytes U+DC80..U+DCFF are written as their code unit).
void AppendUtf16LE(std::wstring_view text, std::string* out);
// The inverse: pairs become one character, a lone surrogate stays its code
// unit (so the escaped bytes U+DC80..U+DCFF come back); an odd last byte is
// ignored.
std::wstring DecodeUtf16LE(std::string_view bytes);

// Each byte becomes the character with the same code (8-bit text files).
std::wstring DecodeLatin1(std::string_view bytes);

}  // namespace qz::platform
