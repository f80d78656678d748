// Installers made by the Nullsoft install system, as the system's own
// published description of its file format lays them out: a Windows
// program, then at a 512-byte boundary after its sections the first header
// (flags, 0xDEADBEEF, "NullsoftInst", the size of the decompressed install
// header and of all the data from the first header on). The data is either
// solid, one compressed stream holding the install header and every file,
// each behind its 32-bit size, or not, each of those behind a 32-bit size
// whose top bit marks it compressed. Compression is raw deflate, LZMA
// behind its 5 bytes of properties, or bzip2 (a variant without the
// stream's framing, which libbz2 does not read: nsis_bzip2.h). The files are named by the
// install header's extract-file instructions that point at them.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pe/pe_layout.h"
#include "platform/little_endian.h"
#include "platform/random_access_file.h"
#include "qzpack/archive_records.h"
#include "readers/extraction_limits.h"
#include "readers/nsis_stream.h"
#include "readers/range_member.h"
#include "readers/reader_family.h"

namespace qzpack {

using qz::platform::Le32;

namespace {

constexpr size_t kFirstHeaderBytes = 28;
constexpr uint32_t kFlagNoCrc = 0x04;
constexpr uint32_t kCompressedBit = 0x80000000u;
constexpr uint64_t kAlignment = 512;
// The first header follows the setup program's sections, perhaps after
// padding or resources; it is looked for this far after them.
constexpr uint64_t kSearchBytes = 256u << 10;
// An install header is a few hundred KiB at most; a larger one is not read
// for names.
constexpr uint32_t kMaxInstallHeader = 16u << 20;
constexpr uint32_t kOpcodeExtractFile = 20;
constexpr size_t kEntryBytes = 28;
constexpr size_t kMaxName = 1024;

enum class Layout { kSolid, kSeparate };

struct NsisFile {
  uint64_t offset;  // of its size word: in the file (separate) or the data stream (solid)
  uint32_t length;
  bool compressed;
};

struct NsisState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  uint64_t dataBegin = 0, dataEnd = 0;  // after the first header; before the checksum
  Layout layout = Layout::kSeparate;
  NsisMethod method = NsisMethod::kDeflate;
  // Why the files cannot be reached, when they cannot: the installer then
  // delivers one member that answers failure.
  std::string unreadable;
  std::map<uint64_t, std::string> names;  // by data offset
  // Separate layout: every file, found when the archive is opened.
  std::vector<NsisFile> files;
  size_t next = 0;
  uint64_t separateDataBegin = 0;
  // Solid layout: the one stream, read forward.
  std::unique_ptr<NsisStream> solid;
  uint64_t solidAt = 0;      // the next file's size word, counted from the end of the install header
  uint64_t currentLeft = 0;  // of the current member, not yet read
  uint64_t skipped = 0;      // output passed over without being extracted
  bool current = false;
  uint32_t currentLength = 0;
  std::string error;
};

bool IsFirstHeader(const uint8_t* p) {
  static const uint8_t kMagic[16] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                     's',  'o',  'f',  't',  'I', 'n', 's', 't'};
  return std::equal(kMagic, kMagic + sizeof kMagic, p + 4) && (Le32(p) & ~0x0Fu) == 0;
}

// The offset of the first header, if there is one in the search window.
std::optional<uint64_t> FindFirstHeader(const NsisState& s) {
  const uint64_t from = qz::pe::SectionsEnd(s.file, s.size) / kAlignment * kAlignment;
  if (from == 0) return std::nullopt;
  std::vector<uint8_t> block(kReadBlockBytes);
  for (uint64_t at = from; at < from + kSearchBytes && at + kFirstHeaderBytes <= s.size; at += block.size()) {
    size_t got = 0;
    if (s.file.ReadAt(at, block.data(), block.size(), &got) != 0) return std::nullopt;
    for (size_t i = 0; i + kFirstHeaderBytes <= got; i += kAlignment) {
      if (IsFirstHeader(block.data() + i)) return at + i;
    }
  }
  return std::nullopt;
}

// Decides the layout and compression from the first bytes of the data.
void ChooseLayout(NsisState* s, const uint8_t* b, uint32_t headerLength) {
  const uint32_t word = Le32(b);
  const bool sized = (word & kCompressedBit) != 0 && (word & ~kCompressedBit) <= s->dataEnd - s->dataBegin - 4;
  if (sized && b[4] == 0x5D) {
    s->method = NsisMethod::kLzma;
  } else if (sized && b[4] == 0x31) {
    s->method = NsisMethod::kBzip2;
  } else if (b[0] == 0x5D && b[1] == 0 && b[2] == 0) {
    s->layout = Layout::kSolid;
    s->method = NsisMethod::kLzma;
  } else if (b[0] == 0x31 && b[1] < 14) {
    s->layout = Layout::kSolid;
    s->method = NsisMethod::kBzip2;
  } else if (sized || word == headerLength) {
    s->method = NsisMethod::kDeflate;
  } else {
    s->layout = Layout::kSolid;
    s->method = NsisMethod::kDeflate;
  }
}

// An install header string as a name: the program's variables, language
// strings and shell folders (a code and two bytes, or one UTF-16 unit) are
// left out.
std::string StringAt(const std::vector<uint8_t>& h, size_t at, bool unicode) {
  std::string out;
  if (unicode) {
    for (; at + 1 < h.size() && out.size() < kMaxName; at += 2) {
      const uint32_t c = h[at] | h[at + 1] << 8;
      if (c == 0) break;
      if (c >= 1 && c <= 4) {
        if (c == 4 && at + 3 < h.size()) out.push_back(static_cast<char>(h[at + 2]));
        at += 2;
      } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }
  for (; at < h.size() && h[at] != 0 && out.size() < kMaxName; ++at) {
    const uint8_t c = h[at];
    if ((c >= 1 && c <= 3) || c >= 253) {
      at += 2;
    } else if (c == 4 || c == 252) {
      if (at + 1 < h.size()) out.push_back(static_cast<char>(h[++at]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The names of the extract-file instructions, by the data offset they use:
// the header's flags, then eight blocks (offset, count), the third the
// instructions (an opcode and six parameters each), the fourth the strings.
void ReadNames(NsisState* s, const std::vector<uint8_t>& h) {
  if (h.size() < 4 + 8 * 8) return;
  const uint64_t entries = Le32(&h[4 + 2 * 8]), count = Le32(&h[4 + 2 * 8 + 4]);
  const uint64_t strings = Le32(&h[4 + 3 * 8]);
  if (strings + 2 > h.size()) return;
  const bool unicode = h[strings] == 0 && h[strings + 1] == 0;
  for (uint64_t i = 0; i < count && entries + (i + 1) * kEntryBytes <= h.size(); ++i) {
    const uint8_t* e = &h[entries + i * kEntryBytes];
    if (Le32(e) != kOpcodeExtractFile) continue;
    const uint64_t name = strings + static_cast<uint64_t>(Le32(e + 8)) * (unicode ? 2 : 1);
    if (name >= h.size() || s->names.size() >= kMaxMembers) continue;
    std::string text = StringAt(h, name, unicode);
    if (!text.empty()) s->names.emplace(Le32(e + 12), text);
  }
}

// The install header, read in blocks so that a stated length the data does
// not hold costs no more memory than the data; empty when it is too large.
std::vector<uint8_t> ReadInstallHeader(NsisStream* stream, uint32_t length) {
  std::vector<uint8_t> h;
  if (length > kMaxInstallHeader) return h;
  while (h.size() < length) {
    const size_t have = h.size();
    h.resize(std::min<size_t>(length, have + kReadBlockBytes));
    const size_t got = stream->Read(h.data() + have, h.size() - have);
    if (got < h.size() - have) {
      h.resize(have + got);
      break;
    }
  }
  return h;
}

// The separate layout: the install header's block, then each file's.
bool OpenSeparate(NsisState* s, uint32_t headerLength) {
  uint8_t word[4];
  if (!ReadExactAt(s->file, s->size, s->dataBegin, word, 4)) return false;
  const uint32_t length = Le32(word) & ~kCompressedBit;
  const bool compressed = (Le32(word) & kCompressedBit) != 0;
  s->separateDataBegin = s->dataBegin + 4 + length;
  if (s->separateDataBegin > s->dataEnd) {
    s->unreadable = "damaged installer header";
    return true;
  }
  NsisStream header(&s->file, s->dataBegin + 4, s->separateDataBegin, compressed ? s->method : NsisMethod::kStored,
                    &s->delivered);
  ReadNames(s, ReadInstallHeader(&header, headerLength));
  for (uint64_t at = s->separateDataBegin; at + 4 <= s->dataEnd && s->files.size() <= kMaxMembers;) {
    if (!ReadExactAt(s->file, s->size, at, word, 4)) break;
    const uint32_t w = Le32(word);
    s->files.push_back({at, w & ~kCompressedBit, (w & kCompressedBit) != 0});
    at += 4 + static_cast<uint64_t>(w & ~kCompressedBit);
  }
  return true;
}

bool OpenSolid(NsisState* s) {
  s->solid = std::make_unique<NsisStream>(&s->file, s->dataBegin, s->dataEnd, s->method, &s->delivered);
  uint8_t word[4];
  if (!s->solid->ReadExactly(word, 4)) {
    s->unreadable = "damaged installer data";
    return true;
  }
  const uint32_t length = Le32(word);
  const std::vector<uint8_t> header = ReadInstallHeader(s->solid.get(), length);
  // The files follow the whole header: one that is not all there (or too
  // large to be one) leaves them out of reach.
  if (header.size() == length) {
    ReadNames(s, header);
  } else {
    s->unreadable = "damaged installer header";
  }
  return true;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatNsis)) return nullptr;
  auto s = std::make_unique<NsisState>();
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0) return nullptr;
  const std::optional<uint64_t> first = FindFirstHeader(*s);
  uint8_t h[kFirstHeaderBytes + 8];
  if (!first || !ReadExactAt(s->file, s->size, *first, h, sizeof h)) return nullptr;
  const uint32_t flags = Le32(h);
  s->dataBegin = *first + kFirstHeaderBytes;
  s->dataEnd = std::min<uint64_t>(s->size, *first + Le32(h + 24));
  if ((flags & kFlagNoCrc) == 0 && s->dataEnd >= s->dataBegin + 4 && s->dataEnd == *first + Le32(h + 24)) {
    s->dataEnd -= 4;
  }
  if (s->dataEnd < s->dataBegin + 4) return nullptr;
  ChooseLayout(s.get(), h + kFirstHeaderBytes, Le32(h + 20));
  // From here on the file is an installer: data that does not read is
  // reported through the one member of an unreadable installer.
  const bool opened = s->layout == Layout::kSolid ? OpenSolid(s.get()) : OpenSeparate(s.get(), Le32(h + 20));
  if (!opened) return nullptr;
  *format = kFormatNsis;
  return s.release();
}

std::string NameOf(const NsisState& s, uint64_t offset, size_t index) {
  const auto it = s.names.find(offset);
  return it != s.names.end() ? it->second : "file" + std::to_string(index) + ".bin";
}

int NextSolid(NsisState* s, MemberInfo* member) {
  // Passing over a file decompresses it: held to the expansion limit of
  // an extracted member, so that a walk that extracts nothing is bounded too.
  constexpr uint64_t kSkipStep = 1u << 20;
  while (s->currentLeft > 0) {
    const uint64_t step = std::min(s->currentLeft, kSkipStep);
    if (!s->solid->Skip(step)) {
      s->error = "damaged installer data";
      return -1;
    }
    s->currentLeft -= step;
    s->skipped += step;
    if (s->skipped > kRatioCheckFrom && s->skipped / kMaxRatio > s->delivered + kReadBlockBytes) {
      s->error = "limit of the archive reached";
      return -1;
    }
  }
  uint8_t word[4];
  const size_t got = s->solid->Read(word, 4);
  if (got == 0 && !s->solid->failed()) return 0;
  if (got < 4) {
    s->error = "damaged installer data";
    return -1;
  }
  s->currentLength = Le32(word) & ~kCompressedBit;
  member->name = NameOf(*s, s->solidAt, ++s->next);
  member->size = s->currentLength;
  s->solidAt += 4 + static_cast<uint64_t>(s->currentLength);
  s->currentLeft = s->currentLength;
  s->current = true;
  return 1;
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<NsisState*>(state);
  s->current = false;
  if (!s->unreadable.empty()) {
    // The installer is recognised but its files are out of reach: one
    // member that answers failure, so that it is not taken for clean.
    if (s->next++ > 0) return 0;
    member->name = "data.bin";
    s->current = true;
    return 1;
  }
  if (s->layout == Layout::kSolid) return NextSolid(s, member);
  if (s->next >= s->files.size()) return 0;
  const NsisFile& f = s->files[s->next++];
  member->name = NameOf(*s, f.offset - s->separateDataBegin, s->next);
  member->size = f.compressed ? -1 : f.length;
  member->packedSize = f.length;
  s->current = true;
  return 1;
}

// Writes `length` bytes of the stream into the sink; with `toEnd`, all
// there are, which must end as their compression says.
int32_t Copy(NsisState* s, NsisStream* stream, uint64_t length, bool toEnd, MemberSink* sink) {
  std::vector<uint8_t> buffer(kReadBlockBytes);
  int32_t rc = kExtractOk;
  while (length > 0 && rc == kExtractOk) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    const size_t got = stream->Read(buffer.data(), want);
    length -= got;
    if (s->layout == Layout::kSolid) s->currentLeft -= got;
    rc = sink->Write(buffer.data(), got);
    if (got < want && rc == kExtractOk) {
      rc = toEnd && stream->endedCleanly() ? kExtractOk : kExtractDamaged;
      break;
    }
  }
  if (rc == kExtractDamaged) s->error = "damaged installer data";
  return rc == kExtractOk ? sink->Finish() : rc;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<NsisState*>(state);
  if (!s->current) return kExtractNotCurrent;
  s->current = false;
  if (!s->unreadable.empty()) {
    s->error = s->unreadable;
    return kExtractDamaged;
  }
  if (s->layout == Layout::kSolid) return Copy(s, s->solid.get(), s->currentLength, false, sink);
  const NsisFile& f = s->files[s->next - 1];
  const uint64_t begin = f.offset + 4;
  NsisStream stream(&s->file, begin, std::min(begin + f.length, s->size),
                    f.compressed ? s->method : NsisMethod::kStored, &s->delivered);
  // A compressed file is all its stream holds; one cut by the end of the
  // installer is damaged however its stream ends.
  if (!f.compressed || begin + f.length > s->size) return Copy(s, &stream, f.length, false, sink);
  return Copy(s, &stream, UINT64_MAX, true, sink);
}

bool SkipCostsWork(void* state) { return static_cast<NsisState*>(state)->layout == Layout::kSolid; }

// A program, which may carry an installer after its sections; libarchive
// would take it for a self-extractor. The installer's header is found at an
// aligned place of what follows the sections, and such a program is asked
// first among the installers.
Bid BidOnHead(std::string_view head) { return head.starts_with("MZ") ? 72 : kBidNone; }

}  // namespace

const ReaderFamily kNsisFamily = FamilyOf<NsisState, SkipCostsWork>("NSIS", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
