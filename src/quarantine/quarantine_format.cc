#include "quarantine/quarantine_format.h"

#include <cstring>

#include "platform/little_endian.h"
#include "platform/text_encoding.h"

namespace qz {
namespace {

// The format's scramble byte.
constexpr uint8_t kQuaScrambleByte = 0xA5;

constexpr size_t kMaxComputerNameBytes = 61;

}  // namespace

uint32_t QuarantineHeader::Get(size_t offset) const { return platform::Le32(bytes, offset); }

void QuarantineHeader::Set(size_t offset, uint32_t value) { platform::StoreLe<uint32_t>(bytes + offset, value); }

bool QuarantineHeader::HasMagic() const {
  return std::memcmp(bytes + kQuaMagicOffset, kQuaMagic, kQuaMagicSize) == 0;
}

bool QuarantineHeader::HasConsistentDataOffset() const {
  return uint64_t{DataOffset()} == kQuaHeaderSize + uint64_t{PathSize()} + ExtraSize();
}

QuaHeaderTail MakeQuaHeaderTail(uint32_t extra_size, std::wstring_view detection_name) {
  QuaHeaderTail tail;
  // Header offsets, moved to where the tail starts.
  const auto at = [&tail](size_t header_offset) { return tail.bytes + (header_offset - kQuaHeaderTailOffset); };
  platform::StoreLe<uint32_t>(at(kQuaExtraSizeOffset), extra_size);
  platform::StoreLe<uint32_t>(at(kQuaWord52Offset), 1);
  platform::StoreLe<uint32_t>(at(kQuaWord56Offset), 0);
  std::string name;
  for (wchar_t c : detection_name) {
    std::string one = platform::EncodeName(std::wstring_view(&c, 1));
    if (name.size() + one.size() > kQuaDetectionNameSize - 1) break;
    name += one;
  }
  std::memcpy(at(kQuaDetectionNameOffset), name.data(), name.size());
  return tail;
}

std::string MakeQuaExtraData(std::wstring_view computer_name) {
  std::string name = platform::EncodeName(computer_name);
  if (name.empty() || name.size() > kMaxComputerNameBytes) return std::string();
  name.push_back('\0');
  return name;
}

void ScrambleBuffer(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) p[i] ^= kQuaScrambleByte;
}

int WriteQuarantineHeader(std::wstring_view path, platform::File* file, const QuaHeaderTail& tail,
                          const void* extra_data, QuaSeal seal) {
  QuarantineHeader header;
  if (seal == QuaSeal::kSealed) std::memcpy(header.bytes + kQuaMagicOffset, kQuaMagic, kQuaMagicSize);
  std::string stored_path;
  platform::AppendUtf16LE(path, &stored_path);
  stored_path.append(2, '\0');
  const auto path_size = static_cast<uint32_t>(stored_path.size());
  std::memcpy(header.bytes + kQuaHeaderTailOffset, tail.bytes, kQuaHeaderTailSize);
  header.Set(kQuaPathSizeOffset, path_size);
  header.Set(kQuaFlagsOffset, header.Flags() | QUA_FLAG_WIDE_PATH);
  const uint32_t extra_size = header.ExtraSize();
  // A header the reader would refuse could never be restored: a move would
  // then lose the file. Refuse to write it instead.
  if (uint64_t{path_size} + extra_size >= kQuaMaxVariableSize) return 1;
  header.Set(kQuaDataOffsetOffset, static_cast<uint32_t>(kQuaHeaderSize) + path_size + extra_size);

  if (file->Write(header.bytes, kQuaHeaderSize) != 0) return 1;
  if (file->Write(stored_path.data(), stored_path.size()) != 0) return 1;
  if (extra_size != 0 && file->Write(extra_data, extra_size) != 0) return 1;
  return 0;
}

int SealQuarantineFile(platform::File* file) {
  if (file->Seek(kQuaMagicOffset) != 0) return 1;
  return file->Write(kQuaMagic, kQuaMagicSize) == 0 ? 0 : 1;
}

int ReadQuarantineHeader(const std::wstring& path, QuarantineHeader* header, QuaBlock* variable) {
  variable->reset();
  platform::File file;
  if (platform::OpenForRead(path, &file) != 0) return 1;
  uint64_t length = 0;
  if (file.GetSize(&length) != 0 || length <= kQuaHeaderSize) return 1;
  if (file.ReadExactly(header->bytes, kQuaHeaderSize) != 0) return 1;
  // Summed in 64 bits: sizes that wrap around 32 bits are refused, not folded.
  const uint64_t variable_size = uint64_t{header->PathSize()} + header->ExtraSize();
  if (variable_size >= kQuaMaxVariableSize || variable_size >= header->DataOffset()) return 1;
  QuaBlock block = AllocateQuaBlock(variable_size + 2);
  if (!block) return 1;
  block[variable_size] = 0;
  block[variable_size + 1] = 0;
  if (file.ReadExactly(block.get(), variable_size) != 0) return 1;
  file.Close();
  *variable = std::move(block);
  return 0;
}

std::wstring StoredQuarantinePath(const QuarantineHeader& header, const uint8_t* variable) {
  const uint32_t size = header.PathSize();
  if (size == 0) return std::wstring();
  std::string bytes(reinterpret_cast<const char*>(variable), size);
  if ((header.Flags() & QUA_FLAG_WIDE_PATH) != 0) {
    bytes[size - 1] = '\0';
    if (size >= 2) bytes[size - 2] = '\0';
    std::wstring text = platform::DecodeUtf16LE(bytes);
    return text.substr(0, text.find(L'\0'));
  }
  bytes[size - 1] = '\0';
  std::wstring text = platform::DecodeLatin1(bytes.substr(0, bytes.find('\0')));
  return text.substr(0, kQuaMaxNarrowPathChars);
}

int MarkQuarantineFile(const std::wstring& path, uint32_t flag) {
  platform::File file;
  if (platform::OpenForUpdate(path, &file) != 0) return 1;
  QuarantineHeader header;
  if (file.ReadExactly(header.bytes, kQuaHeaderSize) != 0) return 1;
  if ((header.Flags() & flag) == flag) return 0;
  header.Set(kQuaFlagsOffset, header.Flags() | flag);
  if (file.Seek(0) != 0) return 1;
  if (file.Write(header.bytes, kQuaHeaderSize) != 0) return 1;
  return 0;
}

}  // namespace qz
