// OLE2 compound files (Word, Excel, PowerPoint, Installer, Outlook
// messages, ...) through libgsf: every stream is a member, named by its
// storage path. An "\x01Ole10Native" stream is unwrapped to the file its
// OLE1 package carries. libgsf reads the file's sectors as they are needed.
#include <gsf/gsf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "extraction_limits.h"
#include "ole10_native.h"
#include "platform/random_access_file.h"
#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"
#include "reader_family.h"

namespace qzpack {
namespace {

constexpr char kOle2Magic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kMaxDepth = 64;
constexpr char kOle10Native[] = "\x01Ole10Native";

void InitGsf() {
  static const bool done = (gsf_init(), true);
  (void)done;
}

// One open storage of the walk and the next child to look at.
struct Level {
  GsfInfile* storage;  // owned (a reference)
  int next;
  std::string path;  // "" for the root, else "A/B/"
};

struct Ole2State {
  GsfInput* file = nullptr;
  std::vector<Level> levels;
  GsfInput* current = nullptr;  // the current stream, owned
  Ole10Native package{};
  bool unwrap = false;
  uint64_t delivered = 0;
  std::string error;

  ~Ole2State() {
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

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<Ole2State*>(state);
  if (s->current != nullptr) g_object_unref(s->current);
  s->current = nullptr;
  s->unwrap = false;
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
    if (name == kOle10Native) LookAtOle10Native(s, member, storagePath);
    return 1;
  }
  return 0;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<Ole2State*>(state);
  if (s->current == nullptr) return kExtractNotCurrent;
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

const uint64_t* InputCounter(void* state) { return &static_cast<Ole2State*>(state)->delivered; }

bool SkipCostsWork(void*) { return false; }

std::string LastError(void* state) { return static_cast<Ole2State*>(state)->error; }

void Close(void* state) { delete static_cast<Ole2State*>(state); }

}  // namespace

const ReaderFamily kOle2Family = {"libgsf", Open, Next, Extract, InputCounter, SkipCostsWork, LastError, Close};

}  // namespace qzpack
