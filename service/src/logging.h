// The daemon's log: one line per event on standard error (the journal takes
// it from there under systemd) and, when configured, appended to a file.
// Lines are written whole under one lock, so threads never mix them.
#pragma once

#include <string>

namespace qz::service {

struct LogOptions {
  std::string szLogFile;  // empty: standard error only
  bool fLogTime = false;
  bool fVerbose = false;
};

// 0, or the error number when the log file cannot be opened.
int OpenLog(const LogOptions& options);
void LogLine(const std::string& text);
// Written only with LogVerbose.
void LogVerbose(const std::string& text);

}  // namespace qz::service
