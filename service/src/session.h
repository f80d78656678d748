// One client connection, served on one scan thread from its first command
// to its close: a single command, or an IDSESSION of many. Every wait has a
// deadline (CommandReadTimeout for the first command, IdleTimeout for the
// next one of a session, ReadTimeout inside a command's data), and a
// client that misses it, or sends what is not a command, gets an error line
// and is closed.
#pragma once

#include "daemon.h"
#include "platform/sockets.h"

namespace qz::service {

void ServeConnection(Daemon& daemon, platform::Socket connection);

}  // namespace qz::service
