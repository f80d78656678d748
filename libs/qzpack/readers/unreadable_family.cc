#include "readers/unreadable_family.h"

#include <array>

#include "platform/random_access_file.h"
#include "platform/text_encoding.h"
#include "qzpack/archive_records.h"

namespace qzpack {
namespace {

struct Signature {
  FormatId format;
  std::string_view magic;
};
// Magics long enough that plain data does not carry them by chance.
constexpr Signature kSignatures[] = {
    {kFormatGzip, {"\x1f\x8b\x08", 3}},
    {kFormatXz,
     {"\xfd"
      "7zXZ\0",
      6}},
    {kFormatZstd, {"\x28\xb5\x2f\xfd", 4}},
    {kFormat7z, {"7z\xbc\xaf\x27\x1c", 6}},
};

// "BZh", the block size digit, then a block's or the end's magic.
bool IsBzip2(std::string_view head) {
  if (head.size() < 10 || head.substr(0, 3) != "BZh" || head[3] < '1' || head[3] > '9') return false;
  const std::string_view next = head.substr(4, 6);
  return next == "1AY&SY" || next == std::string_view("\x17\x72\x45\x38\x50\x90", 6);
}

struct UnreadableState {
  std::string name;
  std::string error;
  uint64_t delivered = 0;
  bool done = false;
};

std::string FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  return qz::platform::EncodeName(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

void* Open(const std::wstring& path, FormatSet formats, FormatId* format) {
  qz::platform::RandomAccessFile file;
  std::array<char, 16> head{};
  size_t got = 0;
  if (file.Open(path) != 0 || file.ReadAt(0, head.data(), head.size(), &got) != 0) return nullptr;
  const FormatId found = SignatureFormat(std::string_view(head.data(), got));
  if (found == kFormatNone || !HasFormat(formats, found)) return nullptr;
  auto* s = new UnreadableState;
  s->name = FileNameOf(path);
  const FormatRow* row = FindFormat(found);
  s->error = std::string("not readable as ") + (row != nullptr ? row->name : "an archive");
  *format = found;
  return s;
}

int Next(void* state, MemberInfo* member) {
  auto* s = static_cast<UnreadableState*>(state);
  if (s->done) return 0;
  s->done = true;
  member->name = s->name;
  return 1;
}

int32_t Extract(void*, MemberSink*) { return kExtractDamaged; }

Bid NeverBids(std::string_view) { return kBidNone; }

}  // namespace

FormatId SignatureFormat(std::string_view head) {
  for (const Signature& s : kSignatures) {
    if (head.substr(0, s.magic.size()) == s.magic) return s.format;
  }
  return IsBzip2(head) ? kFormatBzip2 : kFormatNone;
}

const ReaderFamily kUnreadableFamily = FamilyOf<UnreadableState>("unreadable", NeverBids, Open, Next, Extract);

}  // namespace qzpack
