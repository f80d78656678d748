// Archives as the program's walk reads them, through one reader family
// (QZ_FUZZ_FAMILY): its bid on the first bytes, then open (whatever it bid),
// every member, each regular one extracted into the scratch directory and
// removed again, close. A family that bids nothing must not open the file:
// the handle would never ask it; nor one whose look at the bytes in memory
// says it does not take them.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "support/exercise_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), std::min(size, qzpack::kBidHeadBytes));
  const qzpack::Bid bid = QZ_FUZZ_FAMILY.bid(head);
  const auto input = qz::fuzz::ScratchFile("archive");
  qz::fuzz::WriteFile(input, {data, size});
  const qzpack::ExerciseResult r = qzpack::ExerciseArchive(input.wstring(), qz::fuzz::ScratchDir().wstring(),
                                                           qzpack::kAllFormats, &QZ_FUZZ_FAMILY);
  QZ_FUZZ_EXPECT(bid > qzpack::kBidNone || !r.opened);
  if (QZ_FUZZ_FAMILY.opensBytes != nullptr) {
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    QZ_FUZZ_EXPECT(!r.opened || QZ_FUZZ_FAMILY.opensBytes(whole, qzpack::kAllFormats));
  }
  QZ_FUZZ_EXPECT(r.extracted + r.failed <= r.members);
  QZ_FUZZ_EXPECT(!qz::fuzz::FileExists(qz::fuzz::ScratchFile("member.out")));
  return 0;
}
