/*
 * Writes each log line to standard error and, once OpenLog has opened one, to a file as well, out
 * of one Log that all threads share.
 */
#include "logging.h"

#include <mutex>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/text_encoding.h"

namespace qz::service {
namespace {

struct Log {
  std::mutex lock;
  LogOptions options;
  platform::File file;
};

// Built on first use, so LogLine works before OpenLog, with the default options.
Log& TheLog() {
  static Log log;
  return log;
}

}  // namespace

int OpenLog(const LogOptions& options) {
  Log& log = TheLog();
  std::lock_guard<std::mutex> hold(log.lock);
  // Stored before the file is opened, so a failure to open it is already logged in the configured
  // form.
  log.options = options;
  if (options.szLogFile.empty()) return 0;
  return platform::OpenForAppend(platform::DecodeName(options.szLogFile), &log.file);
}

void LogLine(const std::string& text) {
  Log& log = TheLog();
  std::string line;
  if (log.options.fLogTime) {
    const std::wstring time = platform::FormatTime(platform::LocalTimeNow(), L"%a %b %e %H:%M:%S %Y", 40);
    line = platform::EncodeName(time) + " -> ";
  }
  line += text;
  line += '\n';
  std::lock_guard<std::mutex> hold(log.lock);
  platform::WriteStderrBytes(line);
  if (log.file.IsOpen()) log.file.Write(line.data(), line.size());
}

void LogVerbose(const std::string& text) {
  if (TheLog().options.fVerbose) LogLine(text);
}

}  // namespace qz::service
