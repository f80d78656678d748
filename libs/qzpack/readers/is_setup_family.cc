// InstallShield setup programs: a Windows program with the installation's
// files appended after its sections, in one of three layouts that the
// published descriptions of these installers give.
//
//  - Plain: each file behind four NUL-terminated fields, its name, its
//    destination name, a version and its size in decimal digits, as 8-bit
//    text or (behind a 32-bit count) as UTF-16.
//  - "InstallShield": a 46-byte header (the signature, a 16-bit file count),
//    then each file behind a 312-byte record (a 260-byte name, flags, the
//    length, a word that marks zlib-compressed data).
//  - "ISSetupStream": the same header, each file behind a 24-byte record
//    (the name's length, flags, the length, the zlib word), in one layout
//    type 24 bytes more, and its name in UTF-16.
//
// Files of the last two may be scrambled: each byte b becomes
// ~(k ^ (b rotated by 4 bits)) for a key k made of the file's name, its bytes
// XOR 13 35 86 07 repeated; with flag 0x4 the key starts again every 1024
// bytes, with flag 0x2 alone it runs over the whole file.
//
// A cabinet set stored plainly among the files (a header dataN.hdr and its
// volumes dataN.cab, dataN+1.cab, ...) is read in place: its files are
// members instead of the set's own files.
#include <algorithm>
#include <cctype>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pe/pe_layout.h"
#include "platform/little_endian.h"
#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"
#include "readers/extraction_limits.h"
#include "readers/is_cabinet.h"
#include "readers/range_member.h"
#include "readers/reader_family.h"
#include "readers/zlib_member.h"

namespace qzpack {
namespace {

using qz::platform::Le16;
using qz::platform::Le32;

constexpr size_t kSearchBytes = 4096;  // where the signature is looked for after the sections
constexpr size_t kHeaderBytes = 46;
constexpr size_t kRecordBytes = 312;
constexpr size_t kStreamRecordBytes = 24;
constexpr size_t kNameField = 260;
constexpr size_t kMaxStreamName = 2 * kNameField;
constexpr uint32_t kMaxLayoutType = 4;
constexpr uint32_t kFlagBlockKey = 0x4;
constexpr uint32_t kFlagFileKey = 0x2;
constexpr size_t kKeyBlock = 1024;
constexpr uint8_t kKeyMask[4] = {0x13, 0x35, 0x86, 0x07};
// A setup program carries one cabinet set, rarely a few; each header read
// holds up to 16 MiB, and each is matched with every file for its volumes.
constexpr size_t kMaxCabinets = 4;

struct SetupFile {
  std::string name;
  uint64_t begin = 0, length = 0;
  std::string key;  // empty: stored as it is
  bool blockKey = false;
  bool zlib = false;
};

struct Member {
  size_t file;       // of files, or of the cabinet's files
  int cabinet = -1;  // index of cabinets, -1 for a file of the setup
};

struct SetupState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  std::vector<SetupFile> files;
  std::vector<std::unique_ptr<IsCabinet>> cabinets;
  std::vector<std::string> cabinetNames;  // the prefix of each cabinet's members
  std::vector<Member> members;
  size_t next = 0;
  bool current = false;
  bool cut = false;  // the file records end before the count they state
  std::string error;
};

std::string MakeKey(const std::string& seed) {
  std::string key(seed);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(key[i] ^ kKeyMask[i % 4]);
  return key;
}

void Unscramble(const SetupFile& f, uint64_t position, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i, ++position) {
    const uint64_t k = f.blockKey ? position % kKeyBlock : position;
    const uint8_t b = static_cast<uint8_t>(p[i] << 4 | p[i] >> 4);
    p[i] = static_cast<uint8_t>(~(static_cast<uint8_t>(f.key[k % f.key.size()]) ^ b));
  }
}

void AddFile(SetupState* s, SetupFile f, uint32_t flags) {
  if ((flags & (kFlagBlockKey | kFlagFileKey)) != 0 && !f.name.empty()) {
    f.blockKey = (flags & kFlagBlockKey) != 0;
  } else {
    f.key.clear();
  }
  s->files.push_back(std::move(f));
}

// The records of the "InstallShield" and "ISSetupStream" layouts from `at`.
void ReadRecords(SetupState* s, uint64_t at, uint32_t count, bool stream, uint32_t type) {
  for (uint32_t i = 0; i < count && s->files.size() <= kMaxMembers; ++i) {
    SetupFile f;
    uint32_t flags = 0;
    if (!stream) {
      uint8_t r[kRecordBytes];
      if (!ReadExactAt(s->file, s->size, at, r, sizeof r)) break;
      const char* name = reinterpret_cast<const char*>(r);
      f.name.assign(name, std::find(name, name + kNameField, '\0'));
      f.key = MakeKey(f.name);
      flags = Le32(r, 260);
      f.length = Le32(r, 268);
      f.zlib = Le16(r, 280) != 0;
      at += sizeof r;
    } else {
      uint8_t r[kStreamRecordBytes];
      if (!ReadExactAt(s->file, s->size, at, r, sizeof r)) break;
      const uint32_t nameLength = Le32(r, 0);
      flags = Le32(r, 4);
      f.length = Le32(r, 10);
      f.zlib = Le16(r, 22) != 0;
      at += sizeof r + (type == 4 ? kStreamRecordBytes : 0);
      std::string name(std::min<size_t>(nameLength, kMaxStreamName), '\0');
      if (nameLength == 0 || nameLength > kMaxStreamName ||
          !ReadExactAt(s->file, s->size, at, name.data(), name.size()))
        break;
      at += nameLength;
      f.name = qz::platform::EncodeName(qz::platform::DecodeUtf16LE(name));
      f.name.erase(std::find(f.name.begin(), f.name.end(), '\0'), f.name.end());
      f.key = MakeKey(f.name);
    }
    f.begin = at;
    at += f.length;
    AddFile(s, std::move(f), flags);
  }
  s->cut = s->files.size() < count;
}

// One NUL-terminated field of `width`-byte characters at *at of `b`: at
// most `max` characters, each printable (a digit when `digits`); the
// characters as UTF-8, or false when there is none such.
bool ReadField(std::span<const uint8_t> b, size_t* at, size_t width, size_t max, bool digits, std::string* out) {
  std::string raw;
  for (size_t n = 0;; ++n) {
    const size_t p = *at + n * width;
    if (n > max || p + width > b.size()) return false;
    const uint32_t unit = width == 1 ? b[p] : Le16(b, p);
    if (unit == 0) {
      *at = p + width;
      break;
    }
    const bool ok = digits ? unit >= '0' && unit <= '9' : unit >= 0x20 && unit < (width == 2 ? 0xFFFEu : 0xFFu);
    if (!ok) return false;
    raw.append(reinterpret_cast<const char*>(&b[p]), width);
  }
  *out = width == 1 ? raw : qz::platform::EncodeName(qz::platform::DecodeUtf16LE(raw));
  return true;
}

// The plain layout from `at`: each file's four fields, then its data.
void ReadPlain(SetupState* s, uint64_t at, size_t width) {
  // The four fields of a record fit in this many bytes.
  const size_t window = (2 * kNameField + 32 + 11) * width;
  std::vector<uint8_t> b;
  while (at < s->size && s->files.size() <= kMaxMembers) {
    b.resize(static_cast<size_t>(std::min<uint64_t>(window, s->size - at)));
    if (!ReadExactAt(s->file, s->size, at, b.data(), b.size())) break;
    std::string name, destination, version, size;
    size_t p = 0;
    if (!ReadField(b, &p, width, kNameField - 1, false, &name) || name.empty() ||
        !ReadField(b, &p, width, kNameField - 1, false, &destination) ||
        !ReadField(b, &p, width, 31, false, &version) || !ReadField(b, &p, width, 10, true, &size) ||
        size.empty() || std::stoull(size) > UINT32_MAX) {
      break;
    }
    SetupFile f;
    f.name = destination.empty() ? name : destination;
    f.begin = at + p;
    f.length = std::stoull(size);
    at = f.begin + f.length;
    s->files.push_back(std::move(f));
  }
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::char_traits<char>::length(tail);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i]) return false;
  }
  return true;
}

// The name without its volume number and extension: "Disk1\data" of
// "Disk1\data1.hdr"; the number in *number.
std::string StemOf(const std::string& name, uint64_t* number) {
  size_t end = name.size() - 4;  // before ".hdr" or ".cab"
  size_t digits = end;
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])) && end - digits < 9) --digits;
  *number = digits < end ? std::stoull(name.substr(digits, end - digits)) : 0;
  std::string stem = name.substr(0, digits);
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return stem;
}

bool IsCabinetPart(const SetupState& s, const SetupFile& f) {
  char sig[4];
  return f.key.empty() && !f.zlib && f.begin + f.length <= s.size && ReadExactAt(s.file, s.size, f.begin, sig, 4) &&
         std::equal(sig, sig + 4, "ISc(");
}

// Finds each stored cabinet header with its volumes; their files become
// the members in place of the header and the volumes.
void ReadCabinets(SetupState* s, std::vector<bool>* used) {
  size_t tried = 0;
  for (size_t h = 0; h < s->files.size() && tried < kMaxCabinets; ++h) {
    const SetupFile& header = s->files[h];
    if (!EndsWithNoCase(header.name, ".hdr") || !IsCabinetPart(*s, header)) continue;
    ++tried;
    uint64_t number = 0;
    const std::string stem = StemOf(header.name, &number);
    std::vector<std::pair<uint64_t, size_t>> volumes;
    for (size_t v = 0; v < s->files.size(); ++v) {
      const SetupFile& f = s->files[v];
      if (!EndsWithNoCase(f.name, ".cab") || !IsCabinetPart(*s, f) || StemOf(f.name, &number) != stem) continue;
      volumes.emplace_back(number, v);
    }
    std::stable_sort(volumes.begin(), volumes.end());
    std::vector<FileRange> ranges;
    for (const auto& volume : volumes) {
      const SetupFile& f = s->files[volume.second];
      ranges.push_back({&s->file, f.begin, f.begin + f.length});
    }
    auto cabinet = std::make_unique<IsCabinet>();
    if (!cabinet->Open({&s->file, header.begin, header.begin + header.length}, ranges, &s->delivered) ||
        cabinet->files().empty()) {
      continue;
    }
    (*used)[h] = true;
    for (const auto& v : volumes) (*used)[v.second] = true;
    s->cabinetNames.push_back(header.name.substr(0, header.name.size() - 4) + ".cab\\");
    s->cabinets.push_back(std::move(cabinet));
  }
}

void ListMembers(SetupState* s) {
  std::vector<bool> used(s->files.size(), false);
  ReadCabinets(s, &used);
  for (size_t i = 0; i < s->files.size(); ++i) {
    if (!used[i]) s->members.push_back({i, -1});
  }
  for (size_t c = 0; c < s->cabinets.size(); ++c) {
    for (size_t i = 0; i < s->cabinets[c]->files().size(); ++i) s->members.push_back({i, static_cast<int>(c)});
  }
}

// The offset of the signature of the two record layouts in `b`; b.size()
// when there is none.
size_t FindSignature(const std::vector<uint8_t>& b, bool* stream) {
  static const char* const kSignatures[] = {"InstallShield", "ISSetupStream"};
  for (size_t i = 0; i + kHeaderBytes <= b.size(); ++i) {
    for (int k = 0; k < 2; ++k) {
      if (std::equal(kSignatures[k], kSignatures[k] + 14, b.begin() + static_cast<ptrdiff_t>(i))) {
        *stream = k == 1;
        return i;
      }
    }
  }
  return b.size();
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatInstallShield)) return nullptr;
  auto s = std::make_unique<SetupState>();
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0) return nullptr;
  const uint64_t overlay = qz::pe::SectionsEnd(s->file, s->size);
  if (overlay == 0 || overlay >= s->size) return nullptr;
  std::vector<uint8_t> b(static_cast<size_t>(std::min<uint64_t>(kSearchBytes, s->size - overlay)));
  if (!ReadExactAt(s->file, s->size, overlay, b.data(), b.size())) return nullptr;
  bool stream = false;
  const size_t sig = FindSignature(b, &stream);
  if (sig < b.size()) {
    const uint32_t count = Le16(b, sig + 14), type = Le32(b, sig + 16);
    if (count == 0 || type > kMaxLayoutType) return nullptr;
    ReadRecords(s.get(), overlay + sig + kHeaderBytes, count, stream, type);
  } else {
    ReadPlain(s.get(), overlay, 1);
    if (s->files.empty() && b.size() >= 4) ReadPlain(s.get(), overlay + 4, 2);
  }
  // The first file must lie whole within the program's bytes: text that
  // only looks like a record is no installer.
  if (s->files.empty() || s->files[0].begin + s->files[0].length > s->size) return nullptr;
  ListMembers(s.get());
  *format = kFormatInstallShield;
  return s.release();
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<SetupState*>(state);
  s->current = s->next < s->members.size();
  if (!s->current) {
    if (!s->cut) return 0;
    s->error = "damaged installer header";
    return -1;
  }
  const Member& m = s->members[s->next++];
  if (m.cabinet >= 0) {
    const CabinetFile& f = s->cabinets[m.cabinet]->files()[m.file];
    member->name = s->cabinetNames[m.cabinet] + s->cabinets[m.cabinet]->Name(m.file);
    member->size = static_cast<int64_t>(f.expanded);
    member->packedSize = static_cast<int64_t>(f.compressed);
    return 1;
  }
  const SetupFile& f = s->files[m.file];
  member->name = f.name.empty() ? "file" + std::to_string(s->next) : f.name;
  member->size = f.zlib ? -1 : static_cast<int64_t>(f.length);
  member->packedSize = static_cast<int64_t>(f.length);
  return 1;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<SetupState*>(state);
  if (!s->current) return kExtractNotCurrent;
  s->current = false;
  const Member& m = s->members[s->next - 1];
  if (m.cabinet >= 0) {
    const int32_t rc = s->cabinets[m.cabinet]->Extract(m.file, sink);
    if (rc != kExtractOk) s->error = s->cabinets[m.cabinet]->lastError();
    return rc;
  }
  const SetupFile& f = s->files[m.file];
  UndoCipher undo;
  if (!f.key.empty())
    undo = [&f](uint64_t position, uint8_t* bytes, size_t n) { Unscramble(f, position, bytes, n); };
  const int32_t rc = WriteRange(s->file, s->size, f.begin, f.length, f.zlib ? Packing::kZlib : Packing::kStored,
                                sink, &s->delivered, undo);
  if (rc == kExtractDamaged) s->error = "damaged installer data";
  return rc;
}

// A program that may carry setup files after its sections, found by records
// in the first KiBs that follow them: the least certain of the installers.
Bid BidOnHead(std::string_view head) { return head.starts_with("MZ") ? 70 : kBidNone; }

}  // namespace

const ReaderFamily kIsSetupFamily = FamilyOf<SetupState>("InstallShield", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
