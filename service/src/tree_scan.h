// SCAN, CONTSCAN, MULTISCAN and ALLMATCHSCAN of a path the daemon opens
// with its own rights: a file, or a directory walked with its
// subdirectories (symbolic links, devices, FIFOs and sockets met in the walk
// are passed over; the named path itself is followed).
#pragma once

#include <functional>
#include <string>

#include "daemon.h"

namespace qz::service {

enum class PathMode {
  kStopAtFirst,  // SCAN: the first finding ends the walk
  kContinue,     // CONTSCAN: every finding
  kParallel,     // MULTISCAN: every finding, files scanned on idle threads too
  kAllMatches,   // ALLMATCHSCAN: as SCAN, every finding of the file that has one
};

// A reply line without its terminator, from any thread (MULTISCAN).
using ReplyLine = std::function<void(const std::string& line)>;

// Sends "<path>: OK", "<path>: <name> FOUND" or "<path>: <text> ERROR" lines.
void ScanPath(Daemon& daemon, const std::string& path, PathMode mode, const ReplyLine& reply);

// The reply line for one scanned object (`name` is "stream", "fd[N]" or a path).
void ReplyOutcome(const std::string& name, const ScanOutcome& outcome, const ReplyLine& reply);

}  // namespace qz::service
