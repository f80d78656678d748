// The scan service's protocol reader: the bytes a client sends, taken as the
// daemon takes them, command record after command record, an INSTREAM's
// chunks after its command, until the input ends or a record is refused.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "protocol.h"

namespace {

// The daemon's bound, small here so that the limit is met often.
constexpr uint64_t kStreamMax = 4096;

// Feeds the reader the way a session does: whatever has arrived, one piece
// of data back per call. Returns the bytes consumed.
size_t FeedStream(std::string_view input, qz::service::InstreamReader* reader) {
  size_t used = 0;
  uint64_t data = 0;
  while (!reader->done() && !reader->overLimit() && used < input.size()) {
    std::string_view piece;
    const size_t n = reader->Feed(input.substr(used), &piece);
    QZ_FUZZ_EXPECT(n > 0 && n <= input.size() - used);
    QZ_FUZZ_EXPECT(piece.size() <= n);
    data += piece.size();
    used += n;
  }
  // total() counts the chunks announced; their data may still be on its way.
  QZ_FUZZ_EXPECT(data <= reader->total() && reader->total() <= kStreamMax);
  if (reader->done()) QZ_FUZZ_EXPECT(data == reader->total());
  return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input = qz::fuzz::AsText({bytes, size});
  for (;;) {
    qz::service::Command command;
    size_t consumed = 0;
    const qz::service::ParseStatus status = qz::service::ParseCommand(input, &command, &consumed, true);
    if (status != qz::service::ParseStatus::kCommand) {
      QZ_FUZZ_EXPECT(status == qz::service::ParseStatus::kTooLong ? input.size() >= qz::service::kMaxCommandBytes
                                                                  : input.size() < qz::service::kMaxCommandBytes);
      return 0;
    }
    QZ_FUZZ_EXPECT(consumed > 0 && consumed <= input.size() && consumed <= qz::service::kMaxCommandBytes);
    QZ_FUZZ_EXPECT(command.argument.size() < consumed);
    qz::service::FormAllowed(command);
    qz::service::AllowedInSession(command);
    input.remove_prefix(consumed);
    if (command.kind == qz::service::CommandKind::kInstream) {
      qz::service::InstreamReader reader(kStreamMax);
      input.remove_prefix(FeedStream(input, &reader));
      if (!reader.done()) return 0;
    }
  }
}
