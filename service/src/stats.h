// What the daemon tells about itself: the VERSION and STATS replies, and the
// count and log line of every scanned object.
#pragma once

#include <string>

#include "daemon.h"

namespace qz::service {

// "Norquel 7.6.0.59/<definition version>/<definition date>".
std::string VersionReply(const Daemon& daemon);
// The STATS reply (several lines, the last "END"), in clamd's layout.
std::string StatsReply(const Daemon& daemon);
// Counts the object's findings and logs one line per finding (and, with
// LogClean, a line for a clean object).
void RecordOutcome(Daemon& daemon, const std::string& name, const ScanOutcome& outcome);

}  // namespace qz::service
