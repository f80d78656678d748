/*
 * Turns the daemon's counters, queue and definition set into reply text, and updates the findings
 * counter as objects are scanned.
 */
#include "stats.h"

#include "logging.h"

namespace qz::service {

std::string VersionReply(const Daemon& daemon) {
  // The held pointer keeps the set alive while its info is read, even if a reload swaps in
  // another; with no set the bare version is sent.
  const std::shared_ptr<const DefinitionSet> set = daemon.definitions.Get();
  return "Norquel " + (set ? VersionText(set->info()) : std::string("7.6.0.59"));
}

std::string StatsReply(const Daemon& daemon) {
  const WorkQueue& queue = *daemon.queue;
  // Read once so that live and idle add up: 10 threads with 3 busy give live 3, idle 7.
  const int busy = queue.busy();
  std::string text = "POOLS: 1\n\nSTATE: VALID PRIMARY\n";
  text += "THREADS: live " + std::to_string(busy) + "  idle " + std::to_string(queue.threads() - busy) + " max " +
          std::to_string(queue.threads()) + " idle-timeout " + std::to_string(daemon.config.nIdleTimeout) + "\n";
  text += "QUEUE: " + std::to_string(queue.waiting()) + " items\n";
  text += "CONNECTIONS: " + std::to_string(daemon.nConnections.load()) + " max " +
          std::to_string(daemon.config.nMaxConnections) + "\n";
  text += "REQUESTS: " + std::to_string(daemon.qwRequests.load()) +
          " FOUND: " + std::to_string(daemon.qwFindings.load()) + "\n\n";
  text += "MEMSTATS: heap N/A mmap N/A used N/A free N/A releasable N/A pools 1 pools_used N/A pools_total N/A\n";
  text += "END";
  return text;
}

void RecordOutcome(Daemon& daemon, const std::string& name, const ScanOutcome& outcome) {
  for (const std::string& found : outcome.found) {
    ++daemon.qwFindings;
    LogLine(name + ": " + found + " FOUND");
  }
  // One object can have both findings and an error logged; the OK line needs neither.
  if (!outcome.error.empty()) {
    LogVerbose(name + ": " + outcome.error + " ERROR");
  } else if (outcome.found.empty() && daemon.config.fLogClean) {
    LogLine(name + ": OK");
  }
}

}  // namespace qz::service
