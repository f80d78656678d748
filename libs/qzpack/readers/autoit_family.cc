// Compiled AutoIt scripts: the AutoIt program with the script's data as an
// overlay after its sections or as its RCDATA resource "SCRIPT" (or a bare
// .a3x file of that data). The data opens with 16 fixed bytes, "AU3!", the
// form ("EA05", the old one, or "EA06"), 16 more bytes, then the entries,
// as the published descriptions of the AutoIt decompilers lay them out:
// "FILE"; the entry's kind (the script, or the path a FileInstall took a
// file from) and a name, each a 32-bit length and text; a compressed flag
// byte; 32-bit stored size, size and Adler-32 checksum of the decrypted
// stored bytes; two file times; the stored bytes. Every field is encrypted
// with a key stream seeded by a constant of its own (autoit_cipher.h); the
// old form writes 8-bit text and seeds the content's stream with the sum of
// the 16 bytes after the form, the new form writes UTF-16 text.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pe/pe_layout.h"
#include "platform/little_endian.h"
#include "platform/random_access_file.h"
#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"
#include "readers/autoit_entry.h"
#include "readers/autoit_script.h"
#include "readers/extraction_limits.h"
#include "readers/range_member.h"
#include "readers/reader_family.h"

namespace qzpack {

using qz::platform::Le32;

namespace {

constexpr uint8_t kMagic[20] = {0xA3, 0x48, 0x4B, 0xBE, 0x98, 0x6C, 0x4A, 0xA9, 0x99, 0x4C,
                                0x53, 0x0A, 0x86, 0xD6, 0x48, 0x7D, 'A',  'U',  '3',  '!'};
constexpr uint64_t kHeadBytes = sizeof kMagic + 4 + 16;
constexpr uint32_t kRcData = 10;
// The overlay's data may follow padding; it is looked for this far in.
constexpr uint64_t kOverlaySearch = kReadBlockBytes;
// Kinds and names are paths and tags: longer ones are damage.
constexpr uint32_t kMaxTextUnits = 32768;
constexpr size_t kMaxName = 1024;
constexpr size_t kEntryFieldBytes = 1 + 4 + 4 + 4 + 16;

// How an entry's content becomes the member.
enum class Delivery { kAsStored, kUtf16Text, kTokens };

struct Au3State {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  uint64_t delivered = 0;
  Au3Form form = Au3Form::kEa06;
  const Au3FieldKeys* keys = &FieldKeysOf(Au3Form::kEa06);
  uint32_t contentSeed = 0;
  uint64_t firstEntry = 0, at = 0;
  uint32_t index = 0;
  bool current = false;
  Au3EntryPlace place;
  Delivery delivery = Delivery::kAsStored;
  std::string error;
};

bool ReadDecrypted(Au3State* s, uint32_t seed, size_t n, uint8_t* out) {
  if (!ReadExactAt(s->file, s->size, s->at, out, n)) return false;
  s->at += n;
  Au3KeyStream(s->form, seed).Apply(out, n);
  return true;
}

bool ReadWord(Au3State* s, uint32_t key, uint32_t* v) {
  uint8_t b[4];
  if (!ReadExactAt(s->file, s->size, s->at, b, 4)) return false;
  s->at += 4;
  *v = Le32(b) ^ key;
  return true;
}

// A text field: its length XORed with one constant, its bytes encrypted
// with the length plus another. UTF-16 in the new form, as UTF-8.
bool ReadText(Au3State* s, uint32_t lengthKey, uint32_t textKey, std::string* text) {
  uint32_t length;
  if (!ReadWord(s, lengthKey, &length) || length > kMaxTextUnits) return false;
  const size_t bytes = s->form == Au3Form::kEa06 ? 2 * size_t{length} : length;
  std::vector<uint8_t> raw(bytes);
  if (!ReadDecrypted(s, length + textKey, bytes, raw.data())) return false;
  const std::string_view view(reinterpret_cast<const char*>(raw.data()), raw.size());
  *text =
      s->form == Au3Form::kEa06 ? qz::platform::EncodeName(qz::platform::DecodeUtf16LE(view)) : std::string(view);
  return true;
}

bool StartsWithMagic(const Au3State& s, uint64_t at) {
  uint8_t head[sizeof kMagic];
  return ReadExactAt(s.file, s.size, at, head, sizeof head) && std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

// Where the script's data starts: a bare compiled script, the program's
// script resource, or its overlay.
std::optional<uint64_t> FindData(const Au3State& s) {
  if (StartsWithMagic(s, 0)) return 0;
  const std::optional<qz::pe::PeLayout> layout = qz::pe::ReadPeHeaders(s.file, s.size);
  if (!layout) return std::nullopt;
  const std::optional<qz::pe::ResourceData> resource =
      qz::pe::FindNamedResource(s.file, s.size, *layout, kRcData, "SCRIPT");
  if (resource && StartsWithMagic(s, resource->offset)) return resource->offset;
  std::vector<uint8_t> block(kOverlaySearch);
  size_t got = 0;
  const uint64_t sectionsEnd = qz::pe::SectionsEnd(*layout);
  if (sectionsEnd >= s.size || s.file.ReadAt(sectionsEnd, block.data(), block.size(), &got) != 0) {
    return std::nullopt;
  }
  const auto end = block.begin() + static_cast<std::ptrdiff_t>(got);
  const auto hit = std::search(block.begin(), end, std::begin(kMagic), std::end(kMagic));
  if (hit == end) return std::nullopt;
  return sectionsEnd + static_cast<uint64_t>(hit - block.begin());
}

bool NextIsEntry(Au3State* s) {
  uint8_t tag[4];
  return ReadDecrypted(s, s->keys->tag, sizeof tag, tag) && std::memcmp(tag, "FILE", 4) == 0;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatAutoIt)) return nullptr;
  auto s = std::make_unique<Au3State>();
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0) return nullptr;
  const std::optional<uint64_t> data = FindData(*s);
  uint8_t head[kHeadBytes];
  if (!data || !ReadExactAt(s->file, s->size, *data, head, sizeof head)) return nullptr;
  const uint8_t* form = head + sizeof kMagic;
  if (std::memcmp(form, "EA05", 4) == 0) {
    s->form = Au3Form::kEa05;
    s->keys = &FieldKeysOf(Au3Form::kEa05);
    for (int i = 0; i < 16; ++i) s->contentSeed += form[4 + i];
  } else if (std::memcmp(form, "EA06", 4) != 0) {
    return nullptr;
  }
  s->firstEntry = s->at = *data + kHeadBytes;
  // A script's data holds at least the script's entry.
  if (!NextIsEntry(s.get())) return nullptr;
  s->at = s->firstEntry;
  *format = kFormatAutoIt;
  return s.release();
}

Delivery DeliveryOf(const Au3State& s, const std::string& kind) {
  if (kind == ">AUTOIT UNICODE SCRIPT<") return Delivery::kUtf16Text;
  if (kind == ">>>AUTOIT SCRIPT<<<" && s.form == Au3Form::kEa06) return Delivery::kTokens;
  return Delivery::kAsStored;
}

bool IsScript(const std::string& kind) {
  return kind == ">>>AUTOIT SCRIPT<<<" || kind == ">AUTOIT UNICODE SCRIPT<" || kind == ">AUTOIT SCRIPT<";
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<Au3State*>(state);
  s->current = false;
  // Entries that carry no file (the marker that forbids running other
  // scripts) are passed over, as many as members are allowed.
  for (uint32_t passed = 0; passed <= kMaxMembers; ++passed) {
    // What follows the last entry (an end marker, the end of the file) is no entry.
    if (!NextIsEntry(s)) return 0;
    std::string kind, name;
    uint8_t f[kEntryFieldBytes];
    if (!ReadText(s, s->keys->kindLength, s->keys->kindText, &kind) ||
        !ReadText(s, s->keys->nameLength, s->keys->nameText, &name) ||
        !ReadExactAt(s->file, s->size, s->at, f, sizeof f)) {
      s->error = "damaged script data";
      return -1;
    }
    s->place.begin = s->at + sizeof f;
    s->place.length = Le32(f + 1) ^ s->keys->size;
    s->place.checksum = Le32(f + 9) ^ s->keys->checksum;
    s->place.compressed = f[0] == 1;
    s->place.key = s->contentSeed + s->keys->content;
    s->at = s->place.begin + s->place.length;
    if (kind == ">>>AUTOIT NO CMDEXECUTE<<<") continue;
    ++s->index;
    s->delivery = DeliveryOf(*s, kind);
    if (IsScript(kind)) {
      member->name = "script.au3";
    } else if (kind.empty()) {
      member->name = "file" + std::to_string(s->index) + ".bin";
    } else {
      member->name = kind.substr(0, kMaxName);
    }
    const uint32_t size =
        s->place.compressed ? Le32(f + 5) ^ s->keys->size : static_cast<uint32_t>(s->place.length);
    member->size = s->delivery == Delivery::kAsStored ? int64_t{size} : -1;
    member->packedSize = static_cast<int64_t>(s->place.length);
    s->current = true;
    return 1;
  }
  s->error = "damaged script data";
  return -1;
}

int32_t CopyContent(const Au3Content& content, MemberSink* sink) {
  std::vector<uint8_t> buffer(kReadBlockBytes);
  for (;;) {
    const size_t got = content(buffer.data(), buffer.size());
    const int32_t rc = sink->Write(buffer.data(), got);
    if (rc != kExtractOk || got < buffer.size()) return rc;
  }
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<Au3State*>(state);
  if (!s->current) return kExtractNotCurrent;
  s->current = false;
  Au3EntryReader reader(&s->file, s->form, s->place, &s->delivered);
  const Au3Content content = [&reader](uint8_t* out, size_t size) { return reader.Read(out, size); };
  int32_t rc = s->delivery == Delivery::kTokens      ? WriteTokenisedScript(content, sink)
               : s->delivery == Delivery::kUtf16Text ? WriteUtf16Script(content, sink)
                                                     : CopyContent(content, sink);
  if (rc == kExtractOk && (reader.failed() || !reader.Verify())) rc = kExtractDamaged;
  if (rc == kExtractDamaged) s->error = "damaged script data";
  return rc == kExtractOk ? sink->Finish() : rc;
}

// A bare compiled script, or a program that may carry one in a resource or
// after its sections: after the installers whose header holds their files,
// since an installer may carry a compiled script among them.
Bid BidOnHead(std::string_view head) {
  return head.starts_with("MZ") ||
                 head.starts_with(std::string_view(reinterpret_cast<const char*>(kMagic), sizeof kMagic))
             ? 71
             : kBidNone;
}

}  // namespace

const ReaderFamily kAutoItFamily = FamilyOf<Au3State>("AutoIt", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
