#include "unpack/archive_member.h"

namespace qze {

MemberRead ReadArchiveMember(archive* a, uint64_t limit, size_t block, std::vector<uint8_t>* out) {
  out->clear();
  std::vector<uint8_t> buffer(block);
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return MemberRead::kFailed;
    if (n == 0) return MemberRead::kRead;
    if (out->size() + static_cast<size_t>(n) > limit) return MemberRead::kTooLarge;
    out->insert(out->end(), buffer.begin(), buffer.begin() + n);
  }
}

}  // namespace qze
