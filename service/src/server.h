// The daemon's control: the listening sockets, the loop that accepts
// connections and hands them to the scan threads (refusing them past
// MaxConnections or a full queue, with an error line), the reload thread,
// and the orderly stop.
#pragma once

#include <string>
#include <vector>

#include "daemon.h"
#include "platform/sockets.h"

namespace qz::service {

struct Listener {
  platform::Socket socket;
  std::string szLocalPath;  // the socket file to remove at the stop; empty for TCP
  std::string szDescription;
};

// The sockets of the configuration, or those the service manager passed.
// 0, or 1 with *error saying which could not be opened.
int OpenListeners(const ServiceConfig& config, std::vector<Listener>* listeners, std::string* error);

// Loads the definitions of the daemon's directory and swaps them in; on a
// failure the set serving now goes on serving. True when swapped.
bool ReloadDefinitions(Daemon& daemon);

// Serves until SHUTDOWN or SIGTERM/SIGINT; SIGHUP reloads. The sockets are
// closed, and local socket files removed, before it returns.
void ServeUntilStopped(Daemon& daemon, std::vector<Listener> listeners);

}  // namespace qz::service
