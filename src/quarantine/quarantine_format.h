// The quarantine file: a 220-byte header, the original path in UTF-16LE, the
// computer name as extra data, then the original bytes scrambled. All header
// integers are 32-bit little-endian; the header is built byte by byte, so the
// file is the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <memory>

#include "platform/file_io.h"
#include "platform/file_ops.h"

namespace qz {

// A memory block of the quarantine code, taken from and given back to the
// file operations' table, so that a test can make the allocation fail.
struct QuaBlockReleaser {
  void operator()(uint8_t* block) const { platform::g_FileOps.release(block); }
};
using QuaBlock = std::unique_ptr<uint8_t[], QuaBlockReleaser>;
// Null when memory is exhausted.
inline QuaBlock AllocateQuaBlock(size_t size) {
  return QuaBlock(static_cast<uint8_t*>(platform::g_FileOps.allocate(size)));
}

constexpr size_t kQuaHeaderSize = 220;
constexpr size_t kQuaHeaderTailOffset = 24;                                   // the part the caller fills
constexpr size_t kQuaHeaderTailSize = kQuaHeaderSize - kQuaHeaderTailOffset;  // 196

// Field offsets of QuarantineHeader.
constexpr size_t kQuaMagicOffset = 0;
constexpr size_t kQuaMagicSize = 12;  // "Norquel Qua" and a NUL, compared whole
constexpr size_t kQuaDataOffsetOffset = 16;
constexpr size_t kQuaPathSizeOffset = 20;
constexpr size_t kQuaExtraSizeOffset = 24;
constexpr size_t kQuaFlagsOffset = 28;
constexpr size_t kQuaWord52Offset = 52;  // written as 1
constexpr size_t kQuaWord56Offset = 56;  // written as 0
constexpr size_t kQuaDetectionNameOffset = 156;
constexpr size_t kQuaDetectionNameSize = 60;  // at most 59 bytes and a NUL

constexpr char kQuaMagic[kQuaMagicSize] = {'N', 'o', 'r', 'q', 'u', 'e', 'l', ' ', 'Q', 'u', 'a', '\0'};

constexpr uint32_t QUA_FLAG_WIDE_PATH = 1;
constexpr uint32_t QUA_FLAG_RESTORED = 16;

// The variable part (path and extra data) must stay below this size.
constexpr uint32_t kQuaMaxVariableSize = 65664;
// Chunk size of the scrambled data part.
constexpr size_t kQuaChunkSize = 4096;
// Stored paths in 8-bit form are widened to at most this many characters.
constexpr size_t kQuaMaxNarrowPathChars = 2047;

struct QuarantineHeader {
  uint8_t bytes[kQuaHeaderSize] = {};

  uint32_t Get(size_t offset) const;
  void Set(size_t offset, uint32_t value);
  uint32_t DataOffset() const { return Get(kQuaDataOffsetOffset); }
  uint32_t PathSize() const { return Get(kQuaPathSizeOffset); }
  uint32_t ExtraSize() const { return Get(kQuaExtraSizeOffset); }
  uint32_t Flags() const { return Get(kQuaFlagsOffset); }
  bool HasMagic() const;                 // all 12 bytes of kQuaMagic
  bool HasConsistentDataOffset() const;  // dataOffset = 220 + pathSize + extraSize
};

// Header bytes 24..219 as the caller supplies them.
struct QuaHeaderTail {
  uint8_t bytes[kQuaHeaderTailSize] = {};
};

// The tail of a file put into quarantine: extraSize, the words at 52 and 56
// (1 and 0), and the detection name in the OEM code page cut to whole
// characters of at most 59 bytes.
QuaHeaderTail MakeQuaHeaderTail(uint32_t extra_size, std::wstring_view detection_name);
// The extra data: the computer name in 8-bit form and a NUL; empty when the
// name is empty or longer than 61 bytes (no room in a 62-character buffer).
std::string MakeQuaExtraData(std::wstring_view computer_name);

// Combines every byte with the format's scramble byte, in place; applying it
// twice gives the original bytes.
void ScrambleBuffer(void* buffer, size_t count);

// Whether the header is written with its magic, or without it until the
// whole file is written (SealQuarantineFile): a file cut off by a crash is
// then no quarantine file that a restore would take for complete.
enum class QuaSeal { kSealed, kUnsealed };

// Writes header, path (UTF-16LE and a 16-bit NUL; pathSize counts UTF-16
// units, so a character above U+FFFF takes 4 bytes) and, when the tail's
// extraSize is not 0, that many bytes of extra data, to a file positioned at
// its start. 0, or 1 on any write error (the partial file stays).
int WriteQuarantineHeader(std::wstring_view path, platform::File* file, const QuaHeaderTail& tail,
                          const void* extra_data, QuaSeal seal = QuaSeal::kSealed);
// Writes the magic of a header written unsealed: 0, or 1 on an error.
int SealQuarantineFile(platform::File* file);

// Reads the header and the variable part of a quarantine file with the size
// checks of the format (the caller checks magic and dataOffset). On success
// *variable holds pathSize + extraSize bytes and two zero bytes; 0, or 1 when
// the file is not a readable quarantine file.
int ReadQuarantineHeader(const std::wstring& path, QuarantineHeader* header, QuaBlock* variable);

// The original path stored in a variable part read by ReadQuarantineHeader.
std::wstring StoredQuarantinePath(const QuarantineHeader& header, const uint8_t* variable);

// Sets a flag bit in the header of a quarantine file: 0 when the bit is set
// afterwards (also when it was set already), 1 on failure.
int MarkQuarantineFile(const std::wstring& path, uint32_t flag);

}  // namespace qz
