/*
 * Serves the command protocol on one connection: received bytes gather in one buffer, commands are
 * parsed from its front, and replies go back on the same socket. Run reads the first command and
 * either dispatches it alone or, after IDSESSION, numbers and dispatches further commands until
 * something ends the session. INSTREAM and FILDES take their data from that same buffer, so they
 * must consume just their own bytes, or the next command would be read from the wrong place.
 * Reading stays on the connection's thread, while replies may come from several threads and are
 * serialized by a lock.
 */
#include "session.h"

#include <algorithm>
#include <mutex>

#include "logging.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/text_encoding.h"
#include "protocol.h"
#include "stats.h"
#include "temp_files.h"
#include "tree_scan.h"

namespace qz::service {
namespace {

constexpr size_t kReadBytes = 65536;
// Waits are cut into slices of this length so that a stopping daemon does
// not wait for a client's timeout.
constexpr int kWaitSliceMs = 250;
// How long a connection that has its last reply may take to close its end.
constexpr int kCloseWaitMs = 200;
// Descriptors a client may have passed and not yet used.
constexpr size_t kMaxPassedDescriptors = 4;

// kClosed also stands for a daemon that is stopping, and kError also for a record that is too
// long, with tooLong_ set.
enum class ReadResult { kOk, kClosed, kTimeout, kError };

class Session {
 public:
  // Members are initialized in order of declaration, so connection_ must stay declared before
  // local_, which reads the descriptor from it.
  Session(Daemon& daemon, platform::Socket connection)
      : daemon_(daemon), connection_(std::move(connection)), local_(platform::IsLocalSocket(connection_.fd())) {}
  // Descriptors that no FILDES has taken are still owned here and would otherwise stay open in the
  // daemon.
  ~Session() {
    for (int fd : passed_) platform::CloseDescriptor(fd);
    platform::CloseAfterReply(&connection_, kCloseWaitMs);
  }
  void Run();

 private:
  ReadResult ReadMore(int64_t deadline);
  ReadResult NextCommand(int64_t deadline, Command* command);
  bool Dispatch(const Command& command, unsigned id);
  bool Instream(const Command& command, unsigned id);
  bool Fildes(const Command& command, unsigned id);
  void Reply(const Command& command, unsigned id, const std::string& text);
  // The line for a wait that ran out, a record too long or a command refused.
  void ReplyError(Delimiter delimiter, unsigned id, const std::string& text);
  // The view points into buffer_, so it holds only until the next Consume or ReadMore.
  std::string_view Unread() const { return std::string_view(buffer_).substr(start_); }
  void Consume(size_t bytes);
  int64_t Deadline(int seconds) const { return platform::MonotonicMilliseconds() + int64_t{seconds} * 1000; }

  Daemon& daemon_;
  platform::Socket connection_;
  bool local_;
  std::string buffer_;
  size_t start_ = 0;  // bytes of buffer_ already taken
  std::vector<int> passed_;
  std::mutex sendLock_;  // MULTISCAN's helpers reply from their threads
  bool broken_ = false;
  bool tooLong_ = false;
};

// Appends one received chunk to buffer_, or tells why none came. The deadline is absolute, so a
// caller that loops with the same one limits the whole wait, not each read.
ReadResult Session::ReadMore(int64_t deadline) {
  char chunk[kReadBytes];
  for (;;) {
    if (daemon_.fStopping) return ReadResult::kClosed;
    const int64_t left = deadline - platform::MonotonicMilliseconds();
    if (left <= 0) return ReadResult::kTimeout;
    size_t got = 0;
    // With 600 ms left the waits are about 250, 250 and 100 ms, and the stop flag is looked at
    // before each. Descriptors are accepted on a local socket only.
    const int err = platform::ReceiveWithin(connection_.fd(), chunk, sizeof chunk,
                                            static_cast<int>(std::min<int64_t>(left, kWaitSliceMs)), &got, &passed_,
                                            local_ ? kMaxPassedDescriptors : 0);
    if (err == platform::kErrTimeout) continue;
    if (err != 0) return ReadResult::kError;
    if (got == 0) return ReadResult::kClosed;
    if (start_ > 0 && start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    }
    buffer_.append(chunk, got);
    return ReadResult::kOk;
  }
}

// Taken bytes are erased only when the buffer is used up or at least 65536 of them have gathered:
// with 70000 bytes held, taking 100 just moves start_ to 100, and nothing is shifted.
void Session::Consume(size_t bytes) {
  start_ += bytes;
  if (start_ == buffer_.size() || start_ >= kReadBytes) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
}

// Bytes left from earlier reads are parsed first, so commands that arrived together are served
// without waiting for more input. After each read the whole unread part is parsed again, with
// justRead true.
ReadResult Session::NextCommand(int64_t deadline, Command* command) {
  for (bool justRead = false;; justRead = true) {
    size_t consumed = 0;
    switch (ParseCommand(Unread(), command, &consumed, justRead)) {
      case ParseStatus::kCommand: Consume(consumed); return ReadResult::kOk;
      case ParseStatus::kTooLong: tooLong_ = true; return ReadResult::kError;
      case ParseStatus::kNeedMore: break;
    }
    if (const ReadResult r = ReadMore(deadline); r != ReadResult::kOk) return r;
  }
}

// Id 0 adds no prefix; id 3 turns "stream: OK" into "3: stream: OK".
void Session::Reply(const Command& command, unsigned id, const std::string& text) {
  std::string line = id == 0 ? text : std::to_string(id) + ": " + text;
  line.push_back(ReplyTerminator(command.delimiter));
  // Held through the send so that lines from different threads do not mix; it also covers the test
  // and the setting of broken_.
  std::lock_guard<std::mutex> hold(sendLock_);
  if (broken_) return;
  if (platform::SendAll(connection_.fd(), line.data(), line.size(), daemon_.config.nSendBufTimeout) != 0) {
    broken_ = true;
  }
}

void Session::ReplyError(Delimiter delimiter, unsigned id, const std::string& text) {
  Command command;
  command.delimiter = delimiter;
  Reply(command, id, text);
}

// Copies the stream to a temporary file, scans that by its path and removes it. False means that
// part of the stream may still be in the input, where it would be read as commands.
bool Session::Instream(const Command& command, unsigned id) {
  // Taken now: a reload while the stream arrives does not change the set
  // that scans it.
  const ObjectScanner scanner = daemon_.Scanner();
  platform::File file;
  std::wstring path;
  if (int err = CreateTempFile(&file, &path)) {
    LogLine("cannot create a temporary file in " + platform::EncodeName(TempDirectory()) + ": " +
            platform::EncodeName(platform::SystemErrorText(err)));
    Reply(command, id, "INSTREAM: cannot create a temporary file. ERROR");
    return false;
  }
  InstreamReader reader(daemon_.config.qwStreamMaxLength);
  bool written = true;
  while (!reader.done() && !reader.overLimit()) {
    std::string_view data;
    const size_t used = reader.Feed(Unread(), &data);
    // Written before Consume, as data may point into buffer_. After a failed write the stream is
    // still read to its end, so the session stays in step for the next command.
    if (!data.empty() && written) written = file.Write(data.data(), data.size()) == 0;
    Consume(used);
    if (reader.done() || reader.overLimit() || !Unread().empty()) continue;
    // The deadline is renewed for each read, so ReadTimeout limits the gap between pieces, not the
    // whole transfer.
    const ReadResult r = ReadMore(Deadline(daemon_.config.nReadTimeout));
    if (r == ReadResult::kOk) continue;
    file.Close();
    platform::RemoveFile(path);
    if (r == ReadResult::kTimeout) Reply(command, id, "INSTREAM: data read timed out. ERROR");
    return false;
  }
  // Close can be the first to report a failed write, so its result counts too: a file that may be
  // incomplete is not scanned.
  const bool closed = file.Close() == 0;
  if (reader.overLimit()) {
    platform::RemoveFile(path);
    Reply(command, id, "INSTREAM size limit exceeded. ERROR");
    return false;
  }
  ScanOutcome outcome;
  if (written && closed) {
    outcome = ScanObject(scanner, path, false);
  } else {
    outcome.error = "INSTREAM: cannot write the temporary file";
  }
  platform::RemoveFile(path);
  RecordOutcome(daemon_, "stream", outcome);
  ReplyOutcome("stream", outcome, [&](const std::string& line) { Reply(command, id, line); });
  return true;
}

bool Session::Fildes(const Command& command, unsigned id) {
  if (!local_) {
    Reply(command, id, "FILDES: descriptors pass on the local socket only. ERROR");
    return false;
  }
  // The descriptor comes with at least one byte after the command, in the
  // command's own packet or in one of its own, and arrives with the first of
  // those bytes; that byte is dropped. Bytes without one end the request, so
  // nothing piles up while waiting.
  const int64_t deadline = Deadline(daemon_.config.nReadTimeout);
  while (Unread().empty()) {
    const ReadResult r = ReadMore(deadline);
    if (r == ReadResult::kOk) continue;
    if (r == ReadResult::kTimeout) Reply(command, id, "FILDES: no file descriptor received. ERROR");
    return false;
  }
  if (passed_.empty()) {
    Reply(command, id, "FILDES: no file descriptor received. ERROR");
    return false;
  }
  Consume(1);
  // Taken out of passed_ at once, so that only this method closes it; a second close in the
  // destructor could hit a reused number.
  const int fd = passed_.front();
  passed_.erase(passed_.begin());
  const std::string name = "fd[" + std::to_string(fd) + "]";
  if (!platform::IsRegularFileDescriptor(fd)) {
    platform::CloseDescriptor(fd);
    Reply(command, id, name + ": Not a regular file. ERROR");
    return true;
  }
  // The path leads through the daemon's own descriptor table, so fd must stay open until the scan
  // returns.
  const ScanOutcome outcome = ScanObject(daemon_.Scanner(), L"/proc/self/fd/" + std::to_wstring(fd), false);
  platform::CloseDescriptor(fd);
  RecordOutcome(daemon_, name, outcome);
  ReplyOutcome(name, outcome, [&](const std::string& line) { Reply(command, id, line); });
  return true;
}

// Returns whether a session may go on; for a single command Run ignores the result. Unknown
// commands are counted as requests, but not those Run refuses before calling here.
bool Session::Dispatch(const Command& command, unsigned id) {
  ++daemon_.qwRequests;
  const ServiceConfig& config = daemon_.config;
  const auto reply = [&](const std::string& line) { Reply(command, id, line); };
  switch (command.kind) {
    case CommandKind::kPing: reply("PONG"); return true;
    case CommandKind::kVersion: reply(VersionReply(daemon_)); return true;
    case CommandKind::kVersionCommands: reply(VersionReply(daemon_) + "| COMMANDS: " + kCommandList); return true;
    case CommandKind::kStats: reply(StatsReply(daemon_)); return true;
    case CommandKind::kReload:
      if (!config.fEnableReloadCommand) {
        reply("COMMAND UNAVAILABLE");
        return false;
      }
      reply("RELOADING");
      daemon_.RequestReload();
      return false;
    case CommandKind::kShutdown:
      if (config.fEnableShutdownCommand)
        daemon_.RequestShutdown();
      else
        reply("COMMAND UNAVAILABLE");
      return false;
    case CommandKind::kScan: ScanPath(daemon_, command.argument, PathMode::kStopAtFirst, reply); return true;
    case CommandKind::kContScan: ScanPath(daemon_, command.argument, PathMode::kContinue, reply); return true;
    case CommandKind::kMultiScan: ScanPath(daemon_, command.argument, PathMode::kParallel, reply); return true;
    case CommandKind::kAllMatchScan:
      if (!config.fAllowAllMatchScan) {
        reply("COMMAND UNAVAILABLE");
        return false;
      }
      ScanPath(daemon_, command.argument, PathMode::kAllMatches, reply);
      return true;
    case CommandKind::kInstream: return Instream(command, id);
    case CommandKind::kFildes: return Fildes(command, id);
    // Run itself handles a first IDSESSION and an END inside a session, so one that gets here is
    // out of place.
    case CommandKind::kIdSession:
    case CommandKind::kEnd:
    case CommandKind::kUnknown: break;
  }
  reply("UNKNOWN COMMAND");
  return false;
}

void Session::Run() {
  Command command;
  const ReadResult first = NextCommand(Deadline(daemon_.config.nCommandReadTimeout), &command);
  if (first == ReadResult::kTimeout) ReplyError(Delimiter::kNewline, 0, "COMMAND READ TIMED OUT");
  if (tooLong_) ReplyError(Delimiter::kNewline, 0, "COMMAND TOO LONG");
  if (first != ReadResult::kOk) return;
  if (!FormAllowed(command)) {
    ReplyError(command.delimiter, 0, "UNKNOWN COMMAND");
    return;
  }
  if (command.kind != CommandKind::kIdSession) {
    Dispatch(command, 0);
    return;
  }
  // Numbering starts at 1 because 0 means no prefix. A failed send sets broken_, which ends the
  // session here.
  for (unsigned id = 1; !broken_; ++id) {
    const ReadResult r = NextCommand(Deadline(daemon_.config.nIdleTimeout), &command);
    if (r == ReadResult::kTimeout) ReplyError(command.delimiter, 0, "COMMAND READ TIMED OUT");
    if (tooLong_) ReplyError(command.delimiter, id, "COMMAND TOO LONG");
    if (r != ReadResult::kOk || command.kind == CommandKind::kEnd) return;
    if (!AllowedInSession(command)) {
      ReplyError(command.delimiter, id, "Command invalid inside IDSESSION. ERROR");
      return;
    }
    if (!Dispatch(command, id)) return;
  }
}

}  // namespace

void ServeConnection(Daemon& daemon, platform::Socket connection) {
  Session session(daemon, std::move(connection));
  session.Run();
}

}  // namespace qz::service
