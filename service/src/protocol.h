// The clamd protocol as bytes: splitting the command records a client sends
// (prefix 'z': ended by NUL; prefix 'n': ended by a newline; no prefix: the
// older form ended by a newline), the INSTREAM chunks, and the form of the
// replies. Pure functions of their input; every size is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::service {

enum class CommandKind {
  kPing,
  kVersion,
  kVersionCommands,
  kReload,
  kShutdown,
  kScan,
  kContScan,
  kMultiScan,
  kAllMatchScan,
  kInstream,
  kFildes,
  kStats,
  kIdSession,
  kEnd,
  kUnknown,
};

enum class Delimiter { kNul, kNewline, kUnprefixed };

struct Command {
  CommandKind kind = CommandKind::kUnknown;
  Delimiter delimiter = Delimiter::kNewline;
  std::string argument;  // the bytes after the command's name and one space
};

// The longest command record read, path included; a longer one is refused
// before it is complete.
inline constexpr size_t kMaxCommandBytes = 8192;

enum class ParseStatus { kNeedMore, kCommand, kTooLong };

// Takes the first command record of `input`. kCommand: *command is set and
// *consumed bytes (the delimiter included) belong to it. kNeedMore: no
// delimiter yet within kMaxCommandBytes. kTooLong: none within them.
// `endOfRead`: `input` ends where the last read ended; a record of the older
// form then ends there too without its newline, since clients of that form
// send a bare "PING" and wait for the answer.
ParseStatus ParseCommand(std::string_view input, Command* command, size_t* consumed, bool endOfRead = false);

// Whether the command may be sent in this form: INSTREAM, ALLMATCHSCAN,
// IDSESSION, END and VERSIONCOMMANDS need a prefix, and inside a session
// every command does and only some are accepted.
bool FormAllowed(const Command& command);
bool AllowedInSession(const Command& command);

// The reply's terminator for the command's form.
char ReplyTerminator(Delimiter delimiter);

// The command names this daemon answers, as VERSIONCOMMANDS lists them.
extern const char kCommandList[];

// INSTREAM's chunks: a 4-byte length in network byte order, that many
// bytes, and a chunk of length 0 at the end.
class InstreamReader {
 public:
  explicit InstreamReader(uint64_t maxLength) : maxLength_(maxLength) {}
  // Consumes bytes of `input`; the data bytes among them are given back in
  // *data (a view into `input`; at most one chunk's piece per call). Returns
  // how many bytes of `input` it consumed.
  size_t Feed(std::string_view input, std::string_view* data);
  bool done() const { return state_ == State::kDone; }
  // The stream went past the maximum length; nothing more is consumed.
  bool overLimit() const { return state_ == State::kOverLimit; }
  uint64_t total() const { return total_; }

 private:
  enum class State { kLength, kData, kDone, kOverLimit };
  State state_ = State::kLength;
  uint64_t maxLength_;
  uint64_t total_ = 0;
  uint32_t left_ = 0;  // data bytes of the current chunk still to come
  unsigned char lengthBytes_[4] = {};
  unsigned lengthHave_ = 0;
};

}  // namespace qz::service
