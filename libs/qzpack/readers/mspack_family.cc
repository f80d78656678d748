// The formats read through libmspack: HTML Help (CHM), the DOS compress
// files (SZDD, KWAJ) and cabinets that libarchive did not take. libmspack
// reaches files only through the system table below: the archive is read
// through the platform layer and a member is written into the member sink,
// so the limits apply to libmspack's output as to libarchive's.
#include <mspack.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/random_access_file.h"
#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"
#include "readers/compressed_name.h"
#include "readers/extraction_limits.h"
#include "readers/reader_family.h"

namespace qzpack {
namespace {

// The two names libmspack is given: the archive and the member's output.
constexpr char kSourceName[] = "qzpack:source";
constexpr char kSinkName[] = "qzpack:sink";
// libmspack sizes its buffers from header fields; none needs more than this.
constexpr size_t kMaxAllocation = size_t{64} << 20;

enum class Kind { kChm, kSzdd, kKwaj, kCab };

// Holds everything about one open archive: the platform file, the system table libmspack calls
// back through, and the decompressor and header of whichever kind was recognised. The pointers of
// the other kinds stay null.
struct MsState;

struct MsSystem {
  mspack_system base;  // first, so that libmspack's pointer is ours
  MsState* owner;
};

// One handle as libmspack sees it. Each keeps its own position because reads name their offset, so
// several handles can share the one platform file without disturbing each other.
struct MsFile {
  MsState* owner;
  bool sink;
  uint64_t position = 0;
};

struct MsState {
  qz::platform::RandomAccessFile file;
  uint64_t size = 0;
  // Bytes handed to libmspack so far. Ranges read again after a seek count again, so this can
  // exceed the file's size.
  uint64_t delivered = 0;
  MsSystem system{};
  MemberSink* sink = nullptr;  // set while a member is extracted
  Kind kind = Kind::kChm;
  std::string fileName;
  std::string error;
  bool singleDelivered = false;
  mschm_decompressor* chmd = nullptr;
  mschmd_header* chm = nullptr;
  mschmd_file* chmFile = nullptr;  // the current member
  bool chmStarted = false;
  msszdd_decompressor* szddd = nullptr;
  msszddd_header* szdd = nullptr;
  mskwaj_decompressor* kwajd = nullptr;
  mskwajd_header* kwaj = nullptr;
  mscab_decompressor* cabd = nullptr;
  mscabd_cabinet* cab = nullptr;
  mscabd_file* cabFile = nullptr;
  bool cabStarted = false;

  // Each header is closed through the decompressor that opened it, so close comes before destroy.
  // Members are destroyed only after this body, so the file and the system table are still usable
  // while libmspack releases its handles and memory. Null checks let a half-opened state be
  // destroyed too.
  ~MsState() {
    if (chm != nullptr) chmd->close(chmd, chm);
    if (chmd != nullptr) mspack_destroy_chm_decompressor(chmd);
    if (szdd != nullptr) szddd->close(szddd, szdd);
    if (szddd != nullptr) mspack_destroy_szdd_decompressor(szddd);
    if (kwaj != nullptr) kwajd->close(kwajd, kwaj);
    if (kwajd != nullptr) mspack_destroy_kwaj_decompressor(kwajd);
    if (cab != nullptr) cabd->close(cabd, cab);
    if (cabd != nullptr) mspack_destroy_cab_decompressor(cabd);
  }
};

// ---- The system table -------------------------------------------------------

mspack_file* SysOpen(mspack_system* self, const char* name, int mode) {
  MsState* owner = reinterpret_cast<MsSystem*>(self)->owner;
  const bool source = std::strcmp(name, kSourceName) == 0 && mode == MSPACK_SYS_OPEN_READ;
  // The sink name opens only while Extract has set a sink, so libmspack can't create an output at
  // any other time.
  const bool sink = std::strcmp(name, kSinkName) == 0 && mode == MSPACK_SYS_OPEN_WRITE && owner->sink != nullptr;
  if (!source && !sink) return nullptr;
  return reinterpret_cast<mspack_file*>(new MsFile{owner, sink});
}

// Frees the handle alone. The platform file belongs to MsState and the sink to the caller of
// Extract.
void SysClose(mspack_file* file) { delete reinterpret_cast<MsFile*>(file); }

int SysRead(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<MsFile*>(file);
  if (f->sink || bytes < 0) return -1;
  size_t got = 0;
  if (f->owner->file.ReadAt(f->position, buffer, static_cast<size_t>(bytes), &got) != 0) return -1;
  f->position += got;
  // Advances by what was really read, not by what was asked, so a short read leaves the count and
  // the position true.
  f->owner->delivered += got;
  return static_cast<int>(got);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<MsFile*>(file);
  if (!f->sink || bytes < 0 || f->owner->sink == nullptr) return -1;
  // The sink's own code can't pass through libmspack, which only learns that the write failed. It
  // stays in the sink, where Extract looks it up.
  return f->owner->sink->Write(buffer, static_cast<size_t>(bytes)) == kExtractOk ? bytes : -1;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
  auto* f = reinterpret_cast<MsFile*>(file);
  if (f->sink) return -1;
  // The base stays 0 for a seek from the start.
  int64_t base = 0;
  if (mode == MSPACK_SYS_SEEK_CUR) base = static_cast<int64_t>(f->position);
  if (mode == MSPACK_SYS_SEEK_END) base = static_cast<int64_t>(f->owner->size);
  const int64_t target = base + offset;
  // The end itself is a valid target. In a file of 100 bytes, -20 from the end gives 80 and 0
  // gives 100, while 1 gives 101 and is refused with the position unchanged.
  if (target < 0 || static_cast<uint64_t>(target) > f->owner->size) return -1;
  f->position = static_cast<uint64_t>(target);
  return 0;
}

off_t SysTell(mspack_file* file) { return static_cast<off_t>(reinterpret_cast<MsFile*>(file)->position); }

// Messages are dropped; failures are reported through return values and error codes instead.
void SysMessage(mspack_file*, const char*, ...) {}

// Zeroed: libmspack frees fields of a header that a truncated file left
// unset (a KWAJ file cut inside its header), which must then be null.
void* SysAlloc(mspack_system*, size_t bytes) { return bytes <= kMaxAllocation ? std::calloc(1, bytes) : nullptr; }

void SysFree(void* p) { std::free(p); }

// libmspack passes the source first, memmove takes the destination first.
void SysCopy(void* source, void* dest, size_t bytes) { std::memmove(dest, source, bytes); }

// ---- Recognition ------------------------------------------------------------

struct Magic {
  Kind kind;
  FormatId format;
  std::string_view bytes;
};
// Lengths are given explicitly because the cabinet entry contains zero bytes, at which a plain C
// string would end.
constexpr Magic kMagics[] = {
    {Kind::kChm, kFormatChm, std::string_view("ITSF", 4)},
    {Kind::kSzdd, kFormatMsCompress, std::string_view("SZDD\x88\xF0\x27\x33", 8)},
    {Kind::kSzdd, kFormatMsCompress, std::string_view("SZ \x88\xF0\x27\x33\xD1", 8)},
    {Kind::kKwaj, kFormatMsCompress, std::string_view("KWAJ\x88\xF0\x27\xD1", 8)},
    {Kind::kCab, kFormatCab, std::string_view("MSCF\0\0\0\0", 8)},
};

// Returns an entry of the static table, or null when no wanted format matches. The length test
// keeps a short file from matching through the zeros head is filled with: a file holding just
// "MSCF" is not taken for a cabinet.
const Magic* Recognise(const MsState& s, FormatSet formats) {
  char head[8] = {};
  size_t got = 0;
  if (s.file.ReadAt(0, head, sizeof head, &got) != 0) return nullptr;
  for (const Magic& m : kMagics) {
    if (got >= m.bytes.size() && std::memcmp(head, m.bytes.data(), m.bytes.size()) == 0 &&
        HasFormat(formats, m.format)) {
      return &m;
    }
  }
  return nullptr;
}

// Stores each object in the state as soon as it exists, so that when open fails after create
// succeeded, ~MsState still destroys the decompressor. The system table must be complete before
// this runs, as libmspack calls it from here on.
bool OpenKind(MsState* s) {
  mspack_system* sys = &s->system.base;
  switch (s->kind) {
    case Kind::kChm:
      s->chmd = mspack_create_chm_decompressor(sys);
      return s->chmd != nullptr && (s->chm = s->chmd->open(s->chmd, kSourceName)) != nullptr;
    case Kind::kSzdd:
      s->szddd = mspack_create_szdd_decompressor(sys);
      return s->szddd != nullptr && (s->szdd = s->szddd->open(s->szddd, kSourceName)) != nullptr;
    case Kind::kKwaj:
      s->kwajd = mspack_create_kwaj_decompressor(sys);
      return s->kwajd != nullptr && (s->kwaj = s->kwajd->open(s->kwajd, kSourceName)) != nullptr;
    case Kind::kCab:
      s->cabd = mspack_create_cab_decompressor(sys);
      return s->cabd != nullptr && (s->cab = s->cabd->open(s->cabd, kSourceName)) != nullptr;
  }
  return false;
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  auto s = std::make_unique<MsState>();
  if (s->file.Open(path) != 0 || s->file.GetSize(&s->size) != 0) return nullptr;
  const Magic* magic = Recognise(*s, formats);
  if (magic == nullptr) return nullptr;
  s->kind = magic->kind;
  s->system.base = {SysOpen,    SysClose, SysRead, SysWrite, SysSeek, SysTell,
                    SysMessage, SysAlloc, SysFree, SysCopy,  nullptr};
  // The state lives on the heap and is never moved, so this pointer stays valid after the release
  // below.
  s->system.owner = s.get();
  if (!OpenKind(s.get())) return nullptr;
  const size_t slash = path.find_last_of(L'/');
  s->fileName = qz::platform::EncodeName(slash == std::wstring::npos ? path : path.substr(slash + 1));
  *format = magic->format;
  // Ownership passes to the caller as a bare pointer; on every earlier return the unique_ptr
  // cleans up.
  return s.release();
}

// ---- Members ----------------------------------------------------------------

// The one member of an SZDD or KWAJ file: the stored name (KWAJ), else the
// file's name with its missing last letter put back ("SETUP.EX_" with 'E'
// holds "SETUP.EXE"), else the compressed-file rule.
std::string SingleMemberName(const MsState& s) {
  if (s.kind == Kind::kKwaj && s.kwaj->filename != nullptr && s.kwaj->filename[0] != '\0') return s.kwaj->filename;
  std::string name = s.fileName;
  if (s.kind == Kind::kSzdd && name.size() > 1 && name.back() == '_' && s.szdd->missing_char != '\0') {
    name.back() = s.szdd->missing_char;
    return name;
  }
  // Without a known last letter the underscore is just dropped: "README.TX_" gives "README.TX". A
  // name that is only "_" would become empty, so it goes to the general rule.
  if (name.size() > 1 && name.back() == '_') {
    name.pop_back();
    return name;
  }
  return CompressedMemberName(name, kFormatMsCompress, "");
}

int NextChm(MsState* s, MemberInfo* member) {
  // chmFile is null both before the first member and after the last. chmStarted tells the two
  // apart; without it, a call after the end would start the list again.
  s->chmFile = s->chmStarted ? (s->chmFile != nullptr ? s->chmFile->next : nullptr) : s->chm->files;
  s->chmStarted = true;
  if (s->chmFile == nullptr) return 0;
  member->name = s->chmFile->filename != nullptr ? s->chmFile->filename : "";
  // A directory is recognised by the trailing slash of its name.
  const bool directory = !member->name.empty() && member->name.back() == '/';
  member->attributes = directory ? kMemberNotFile | kMemberDirectory : 0;
  member->size = s->chmFile->length;
  return 1;
}

int NextCab(MsState* s, MemberInfo* member) {
  // Same stepping as in NextChm: cabStarted keeps a finished list from restarting.
  s->cabFile = s->cabStarted ? (s->cabFile != nullptr ? s->cabFile->next : nullptr) : s->cab->files;
  s->cabStarted = true;
  if (s->cabFile == nullptr) return 0;
  member->name = s->cabFile->filename != nullptr ? s->cabFile->filename : "";
  member->size = s->cabFile->length;
  return 1;
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<MsState*>(state);
  switch (s->kind) {
    case Kind::kChm: return NextChm(s, member);
    case Kind::kCab: return NextCab(s, member);
    case Kind::kSzdd:
    case Kind::kKwaj:
      if (s->singleDelivered) return 0;
      s->singleDelivered = true;
      member->name = SingleMemberName(*s);
      // A KWAJ length of 0 is passed on as -1, not as an empty member; the SZDD length is used as
      // it stands.
      member->size = s->kind == Kind::kSzdd ? s->szdd->length : (s->kwaj->length > 0 ? s->kwaj->length : -1);
      return 1;
  }
  return 0;
}

// For CHM and cabinets this extracts the member Next delivered last, and fails with
// MSPACK_ERR_ARGS before the first or after the end. The single-member kinds need only their
// header.
int ExtractKind(MsState* s) {
  switch (s->kind) {
    case Kind::kChm: return s->chmFile ? s->chmd->extract(s->chmd, s->chmFile, kSinkName) : MSPACK_ERR_ARGS;
    case Kind::kCab: return s->cabFile ? s->cabd->extract(s->cabd, s->cabFile, kSinkName) : MSPACK_ERR_ARGS;
    case Kind::kSzdd: return s->szddd->extract(s->szddd, s->szdd, kSinkName);
    case Kind::kKwaj: return s->kwajd->extract(s->kwajd, s->kwaj, kSinkName);
  }
  return MSPACK_ERR_ARGS;
}

int32_t Extract(void* state, MemberSink* sink) {
  auto* s = static_cast<MsState*>(state);
  s->sink = sink;
  const int rc = ExtractKind(s);
  s->sink = nullptr;
  // Checked before rc: a refused write also makes libmspack return an error, and a limit or a full
  // disk would then be reported as a damaged member.
  if (sink->failure() != kExtractOk) return sink->failure();
  if (rc != MSPACK_ERR_OK) {
    s->error = "damaged member (error " + std::to_string(rc) + ")";
    return kExtractDamaged;
  }
  // The last bytes may still be in the sink's buffer, so success is known only once they are
  // written.
  return sink->Finish();
}

// A magic at the file's start: the reader takes a cabinet libarchive did not open.
Bid BidOnHead(std::string_view head) {
  // Looks at the bytes alone; which formats are wanted is tested later, in Recognise.
  for (const Magic& m : kMagics) {
    if (head.starts_with(m.bytes)) return 50;
  }
  return kBidNone;
}

}  // namespace

const ReaderFamily kMspackFamily = FamilyOf<MsState>("libmspack", BidOnHead, Open, Next, Extract);

}  // namespace qzpack
