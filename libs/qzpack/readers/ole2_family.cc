// OLE2 compound files (Word, Excel, PowerPoint, Installer, Outlook
// messages, ...) through libgsf: every stream is a member, named by its
// storage path. An "\x01Ole10Native" stream is unwrapped to the file its
// OLE1 package carries; the objects that a PowerPoint presentation embeds
// (its ExOleObjStg records, zlib-compressed or not) follow its "PowerPoint
// Document" stream as members of their own. libgsf reads the file's sectors
// as they are needed.
#include <gsf/gsf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/little_endian.h"
#include "platform/random_access_file.h"
#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"
#include "readers/extraction_limits.h"
#include "readers/glib_logs.h"
#include "readers/ole10_native.h"
#include "readers/reader_family.h"
#include "readers/zlib_member.h"

namespace qzpack {
namespace {

constexpr char kOle2Magic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kMaxDepth = 64;
constexpr char kOle10Native[] = "\x01Ole10Native";
constexpr char kPowerPointDocument[] = "PowerPoint Document";
// A password-protected Office document is a compound file whose root holds
// the encryption parameters and the encrypted document itself: that stream
// cannot be read, and saying so keeps the file from passing as scanned.
constexpr char kEncryptedPackage[] = "EncryptedPackage";
// The binary documents encrypt in place (RC4, or XOR obfuscation) and say so
// in their main stream's header: Word in its file information block (magic
// 0xA5EC, the flags word at offset 10 with fEncrypted 0x0100), Excel by a
// FILEPASS record (type 0x002F) right after the globals' BOF record.
constexpr char kWordDocument[] = "WordDocument";
constexpr uint16_t kWordMagic = 0xA5EC;
constexpr uint16_t kWordEncrypted = 0x0100;
constexpr uint16_t kExcelFilePass = 0x002F;
constexpr int kExcelRecordsLooked = 16;
// A PowerPoint record: 16 bits version (low 4) and instance, 16 bits type,
// 32 bits length; version 0xF marks a container of records.
constexpr size_t kRecordHeader = 8;
constexpr uint16_t kContainerVersion = 0xF;
constexpr uint16_t kExOleObjStg = 0x1011;

void InitGsf() {
  SilenceGlibLogs();
  static const bool done = (gsf_init(), true);
  (void)done;
}

// One open storage of the walk and the next child to look at.
struct Level {
  GsfInfile* storage;  // owned (a reference)
  int next;
  std::string path;  // "" for the root, else "A/B/"
};

// An embedded object of a presentation: where its record's data lies.
struct PptObject {
  gsf_off_t offset;
  uint32_t length;
  bool compressed;  // a 32-bit expanded size, then a zlib stream
};

struct Ole2State {
  GsfInput* file = nullptr;
  GsfInput* presentation = nullptr;  // the "PowerPoint Document" stream, owned
  std::string presentationPath;
  std::vector<PptObject> objects;
  size_t nextObject = 0;
  const PptObject* currentObject = nullptr;
  std::vector<Level> levels;
  GsfInput* current = nullptr;  // the current stream, owned
  Ole10Native package{};
  bool unwrap = false;
  bool encrypted = false;  // the current stream is an encrypted document
  uint64_t delivered = 0;
  std::string error;

  ~Ole2State() {
    if (presentation != nullptr) g_object_unref(presentation);
    if (current != nullptr) g_object_unref(current);
    for (Level& level : levels) g_object_unref(level.storage);
    if (file != nullptr) g_object_unref(file);
  }
};

bool IsOle2(const std::wstring& path) {
  qz::platform::RandomAccessFile file;
  char head[8];
  size_t got = 0;
  return file.Open(path) == 0 && file.ReadAt(0, head, sizeof head, &got) == 0 && got == sizeof head &&
         std::memcmp(head, kOle2Magic, sizeof head) == 0;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  if (!HasFormat(formats, kFormatOle2) || !IsOle2(path)) return nullptr;
  InitGsf();
  auto s = std::make_unique<Ole2State>();
  GError* error = nullptr;
  s->file = gsf_input_stdio_new(qz::platform::EncodeName(path).c_str(), &error);
  if (error != nullptr) g_clear_error(&error);
  if (s->file == nullptr) return nullptr;
  GsfInfile* root = gsf_infile_msole_new(s->file, &error);
  if (error != nullptr) g_clear_error(&error);
  if (root == nullptr) return nullptr;
  s->levels.push_back({root, 0, ""});
  *format = kFormatOle2;
  return s.release();
}

// Reads the first bytes of the stream and decides how it is delivered.
void LookAtOle10Native(Ole2State* s, MemberInfo* member, const std::string& storagePath) {
  const gsf_off_t size = gsf_input_size(s->current);
  std::string head(static_cast<size_t>(std::min<gsf_off_t>(size, kOle10HeadBytes)), '\0');
  const guint8* read = gsf_input_read(s->current, head.size(), reinterpret_cast<guint8*>(head.data()));
  s->unwrap = read != nullptr && ParseOle10Native(head, static_cast<uint64_t>(size), &s->package);
  if (!s->unwrap) return;
  member->name = storagePath + (s->package.fileName.empty() ? "Ole10Native" : s->package.fileName);
  member->size = static_cast<int64_t>(s->package.dataSize);
}

// True when the current stream, named `name` at the root, is the main
// stream of a binary Word or Excel document that is encrypted in place.
bool IsEncryptedInPlace(Ole2State* s, const std::string& name) {
  guint8 head[12];
  if (name == kWordDocument) {
    return gsf_input_seek(s->current, 0, G_SEEK_SET) == FALSE &&
           gsf_input_read(s->current, sizeof head, head) != nullptr && qz::platform::Le16(head) == kWordMagic &&
           (qz::platform::Le16(head + 10) & kWordEncrypted) != 0;
  }
  if (name != "Workbook" && name != "Book") return false;
  const gsf_off_t size = gsf_input_size(s->current);
  gsf_off_t at = 0;
  for (int record = 0; record < kExcelRecordsLooked && at + 4 <= size; ++record) {
    if (gsf_input_seek(s->current, at, G_SEEK_SET) || gsf_input_read(s->current, 4, head) == nullptr) return false;
    if (qz::platform::Le16(head) == kExcelFilePass) return true;
    at += 4 + qz::platform::Le16(head + 2);
  }
  return false;
}

// The embedded objects of a presentation's record stream.
void FindPptObjects(Ole2State* s) {
  s->objects.clear();
  s->nextObject = 0;
  const gsf_off_t size = gsf_input_size(s->presentation);
  gsf_off_t at = 0;
  guint8 header[kRecordHeader];
  while (at + static_cast<gsf_off_t>(kRecordHeader) <= size && s->objects.size() <= kMaxMembers) {
    if (gsf_input_seek(s->presentation, at, G_SEEK_SET) ||
        gsf_input_read(s->presentation, kRecordHeader, header) == nullptr) {
      return;
    }
    const uint16_t versionAndInstance = static_cast<uint16_t>(header[0] | header[1] << 8);
    const uint16_t type = static_cast<uint16_t>(header[2] | header[3] << 8);
    const uint32_t length = header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
    at += kRecordHeader;
    if ((versionAndInstance & 0xF) == kContainerVersion) continue;  // its records follow
    if (length > size - at) return;
    if (type == kExOleObjStg) s->objects.push_back({at, length, (versionAndInstance >> 4) == 1});
    at += length;
  }
}

int NextPptObject(Ole2State* s, MemberInfo* member) {
  s->currentObject = &s->objects[s->nextObject++];
  member->name = s->presentationPath + "/object" + std::to_string(s->nextObject) + ".ole";
  return 1;
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<Ole2State*>(state);
  if (s->current != nullptr) g_object_unref(s->current);
  s->current = nullptr;
  s->currentObject = nullptr;
  s->unwrap = false;
  s->encrypted = false;
  if (s->nextObject < s->objects.size()) return NextPptObject(s, member);
  while (!s->levels.empty()) {
    Level& level = s->levels.back();
    if (level.next >= gsf_infile_num_children(level.storage)) {
      g_object_unref(level.storage);
      s->levels.pop_back();
      continue;
    }
    const int index = level.next++;
    const char* rawName = gsf_infile_name_by_index(level.storage, index);
    const std::string name = rawName != nullptr ? rawName : "";
    const std::string storagePath = level.path;
    GsfInput* child = gsf_infile_child_by_index(level.storage, index);
    if (child == nullptr) continue;
    // A storage has children (-1 marks a stream); an empty one gives nothing.
    if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
      if (s->levels.size() < kMaxDepth) {
        s->levels.push_back({GSF_INFILE(child), 0, storagePath + name + "/"});
      } else {
        g_object_unref(child);
      }
      continue;
    }
    s->current = child;
    member->name = storagePath + name;
    member->size = gsf_input_size(child);
    if (storagePath.empty() && (name == kEncryptedPackage || IsEncryptedInPlace(s, name))) {
      s->encrypted = true;
      member->attributes |= kMemberEncrypted;
    }
    if (name == kOle10Native) LookAtOle10Native(s, member, storagePath);
    if (name == kPowerPointDocument && s->presentation == nullptr) {
      s->presentation = GSF_INPUT(g_object_ref(child));
      s->presentationPath = member->name;
      FindPptObjects(s);
    }
    return 1;
  }
  return 0;
}

// Copies (or inflates) the data of an embedded object's record.
int32_t ExtractPptObject(Ole2State* s, const PptObject& object, MemberSink* sink) {
  const gsf_off_t skip = object.compressed ? 4 : 0;
  if (object.length < skip || gsf_input_seek(s->presentation, object.offset + skip, G_SEEK_SET))
    return kExtractDamaged;
  const int32_t rc = CopyOrInflate(
      [s](uint8_t* buffer, size_t size) { return gsf_input_read(s->presentation, size, buffer) != nullptr; },
      object.length - static_cast<uint64_t>(skip), object.compressed ? Packing::kZlib : Packing::kStored, sink,
      &s->delivered);
  if (rc == kExtractDamaged) s->error = "damaged embedded object";
  return rc;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<Ole2State*>(state);
  if (s->currentObject != nullptr) {
    const PptObject* object = s->currentObject;
    s->currentObject = nullptr;
    return ExtractPptObject(s, *object, sink);
  }
  if (s->current == nullptr) return kExtractNotCurrent;
  if (s->encrypted) {
    s->error = "encrypted document";
    return kExtractEncrypted;
  }
  uint64_t left = static_cast<uint64_t>(gsf_input_size(s->current));
  gsf_off_t from = 0;
  if (s->unwrap) {
    from = static_cast<gsf_off_t>(s->package.dataOffset);
    left = s->package.dataSize;
  }
  if (gsf_input_seek(s->current, from, G_SEEK_SET)) {
    s->error = "cannot seek in the stream";
    return kExtractDamaged;
  }
  std::vector<guint8> chunk(kChunkBytes);
  while (left > 0) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (gsf_input_read(s->current, take, chunk.data()) == nullptr) {
      s->error = "damaged stream";
      return kExtractDamaged;
    }
    s->delivered += take;
    if (int32_t err = sink->Write(chunk.data(), take)) return err;
    left -= take;
  }
  return sink->Finish();
}

// A compound file's signature at the file's start.
Bid BidOnHead(std::string_view head) { return head.starts_with(std::string_view(kOle2Magic, 8)) ? 50 : kBidNone; }

}  // namespace

const ReaderFamily kOle2Family = FamilyOf<Ole2State>("libgsf", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
