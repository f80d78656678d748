/*
 * Cuts a client's bytes into commands and INSTREAM data, leaving all reading and writing to the
 * caller. One table, kCommands, supplies both the kind that ParseCommand sets and the form rules
 * that FormAllowed and AllowedInSession look up by that kind. ParseCommand keeps nothing between
 * calls, so after kNeedMore it must be given the same bytes again with more behind them.
 * InstreamReader does keep its place, even in the middle of a length field.
 */
#include "protocol.h"

#include <algorithm>

namespace qz::service {
namespace {

struct CommandName {
  std::string_view name;
  CommandKind kind;
  bool needsPrefix;
  bool inSession;
};

// Names are matched exactly, in capitals, as clients send them.
constexpr CommandName kCommands[] = {
    {"PING", CommandKind::kPing, false, true},
    {"VERSION", CommandKind::kVersion, false, true},
    {"VERSIONCOMMANDS", CommandKind::kVersionCommands, true, true},
    {"RELOAD", CommandKind::kReload, false, false},
    {"SHUTDOWN", CommandKind::kShutdown, false, false},
    {"SCAN", CommandKind::kScan, false, true},
    {"CONTSCAN", CommandKind::kContScan, false, false},
    {"MULTISCAN", CommandKind::kMultiScan, false, false},
    {"ALLMATCHSCAN", CommandKind::kAllMatchScan, true, false},
    {"INSTREAM", CommandKind::kInstream, true, true},
    {"FILDES", CommandKind::kFildes, false, true},
    {"STATS", CommandKind::kStats, false, true},
    {"IDSESSION", CommandKind::kIdSession, true, false},
    {"END", CommandKind::kEnd, true, true},
};

// kUnknown has no row in the table, so it gives null and both form checks answer false for it.
const CommandName* FindName(CommandKind kind) {
  for (const CommandName& c : kCommands) {
    if (c.kind == kind) return &c;
  }
  return nullptr;
}

}  // namespace

// Kept apart from kCommands, so a new command has to be added in both places.
const char kCommandList[] =
    "SCAN PING CONTSCAN VERSIONCOMMANDS VERSION END SHUTDOWN RELOAD MULTISCAN FILDES STATS IDSESSION INSTREAM "
    "ALLMATCHSCAN";

ParseStatus ParseCommand(std::string_view input, Command* command, size_t* consumed, bool endOfRead) {
  if (input.empty()) return ParseStatus::kNeedMore;
  Delimiter delimiter = Delimiter::kUnprefixed;
  size_t start = 0;
  // A lower-case prefix cannot be mistaken for the start of a name, as the names are all capitals.
  if (input[0] == 'z') {
    delimiter = Delimiter::kNul;
    start = 1;
  } else if (input[0] == 'n') {
    delimiter = Delimiter::kNewline;
    start = 1;
  }
  const char end = delimiter == Delimiter::kNul ? '\0' : '\n';
  // The delimiter must lie within the first kMaxCommandBytes, even when more input is already
  // there.
  const std::string_view window = input.substr(0, std::min(input.size(), kMaxCommandBytes));
  size_t cut = window.find(end, start);
  const bool unterminated = cut == std::string_view::npos && delimiter == Delimiter::kUnprefixed && endOfRead &&
                            input.size() < kMaxCommandBytes;
  // A bare "PING" at the end of a read is cut at 4 and consumes 4 bytes; "PING" with its newline
  // is also cut at 4 but consumes 5.
  if (unterminated) cut = input.size();
  if (cut == std::string_view::npos) {
    return input.size() >= kMaxCommandBytes ? ParseStatus::kTooLong : ParseStatus::kNeedMore;
  }
  std::string_view record = window.substr(start, cut - start);
  // The older form came from line-based tools that may end lines with CR LF.
  if (delimiter == Delimiter::kUnprefixed && !record.empty() && record.back() == '\r') record.remove_suffix(1);
  // Only the first space separates, so "SCAN /a b" has the argument "/a b". Without a space the
  // whole record is the name and the argument is emptied.
  const size_t space = record.find(' ');
  const std::string_view name = record.substr(0, space);
  command->delimiter = delimiter;
  command->kind = CommandKind::kUnknown;
  command->argument.assign(space == std::string_view::npos ? std::string_view() : record.substr(space + 1));
  for (const CommandName& c : kCommands) {
    if (c.name == name) command->kind = c.kind;
  }
  *consumed = unterminated ? cut : cut + 1;
  return ParseStatus::kCommand;
}

bool FormAllowed(const Command& command) {
  const CommandName* name = FindName(command.kind);
  return name != nullptr && (!name->needsPrefix || command.delimiter != Delimiter::kUnprefixed);
}

bool AllowedInSession(const Command& command) {
  const CommandName* name = FindName(command.kind);
  return name != nullptr && name->inSession && command.delimiter != Delimiter::kUnprefixed;
}

char ReplyTerminator(Delimiter delimiter) { return delimiter == Delimiter::kNul ? '\0' : '\n'; }

// Given the length 3, "abc" and the length 0 in one input, the first call consumes 7 bytes and
// returns "abc", and the second consumes the last 4 and is done. Bytes behind the end are left
// unconsumed for the caller.
size_t InstreamReader::Feed(std::string_view input, std::string_view* data) {
  *data = {};
  size_t used = 0;
  while (used < input.size()) {
    if (state_ == State::kDone || state_ == State::kOverLimit) return used;
    if (state_ == State::kData) {
      const size_t take = std::min<size_t>(left_, input.size() - used);
      *data = input.substr(used, take);
      used += take;
      left_ -= static_cast<uint32_t>(take);
      if (left_ == 0) state_ = State::kLength;
      return used;  // one piece per call, so the caller writes it before more comes
    }
    // The four bytes may arrive in separate reads; lengthHave_ carries the count over to the next
    // call.
    lengthBytes_[lengthHave_++] = static_cast<unsigned char>(input[used++]);
    if (lengthHave_ < 4) continue;
    lengthHave_ = 0;
    const uint32_t length = static_cast<uint32_t>(lengthBytes_[0]) << 24 |
                            static_cast<uint32_t>(lengthBytes_[1]) << 16 |
                            static_cast<uint32_t>(lengthBytes_[2]) << 8 | lengthBytes_[3];
    // total_ never exceeds maxLength_, so the subtraction below cannot wrap, as adding the length
    // first might. With a maximum of 10 and 8 announced so far, a chunk of 2 is accepted and one
    // of 3 is over the limit.
    if (length == 0) {
      state_ = State::kDone;
    } else if (length > maxLength_ - total_) {
      state_ = State::kOverLimit;
    } else {
      // Counts the chunk when its length is read, before its data has arrived.
      total_ += length;
      left_ = length;
      state_ = State::kData;
    }
  }
  return used;
}

}  // namespace qz::service
