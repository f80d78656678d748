// The daemon's configuration file: one "Key value" per line, '#' starts a
// comment, keys compared exactly. Keys that clamd.conf also has keep its
// names and meanings; service/README.md lists them all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::service {

struct ServiceConfig {
  std::string szLocalSocket;         // LocalSocket: path, empty = none
  unsigned nLocalSocketMode = 0666;  // LocalSocketMode: octal
  uint16_t wTcpPort = 0;             // TCPSocket: 0 = none
  bool fTcpPortGiven = false;
  std::vector<std::string> aTcpAddr;          // TCPAddr: may repeat; default 127.0.0.1
  int nBacklog = 200;                         // MaxConnectionQueueLength
  uint64_t qwStreamMaxLength = 100ull << 20;  // StreamMaxLength
  int nMaxThreads = 10;                       // MaxThreads
  int nMaxQueue = 100;                        // MaxQueue: connections waiting for a thread
  int nMaxConnections = 200;                  // MaxConnections: open at once, waiting or served
  int nReadTimeout = 120;                     // ReadTimeout, seconds
  int nCommandReadTimeout = 30;               // CommandReadTimeout, seconds
  int nIdleTimeout = 30;                      // IdleTimeout: a session's wait for its next command
  int nSendBufTimeout = 500;                  // SendBufTimeout, milliseconds
  std::string szPidFile;                      // PidFile
  std::string szUser;                         // User
  std::string szLogFile;                      // LogFile: besides standard error
  bool fLogTime = false;                      // LogTime
  bool fLogClean = false;                     // LogClean
  bool fLogVerbose = false;                   // LogVerbose
  std::string szDatabaseDirectory;            // DatabaseDirectory: default beside the program
  std::string szTemporaryDirectory;           // TemporaryDirectory: default $TMPDIR or /tmp
  int nSelfCheck = 0;                         // SelfCheck: seconds between looks at the definitions, 0 = never
  bool fScanArchive = true;                   // ScanArchive
  bool fAllowAllMatchScan = true;             // AllowAllMatchScan
  bool fEnableShutdownCommand = true;         // EnableShutdownCommand
  bool fEnableReloadCommand = true;           // EnableReloadCommand
};

// Reads the configuration text into *config (which holds the defaults).
// 0, or the 1-based number of the first line that cannot be read, with
// *error saying why.
int ParseConfig(std::string_view text, ServiceConfig* config, std::string* error);

// "10", "10K", "10M", "2G" (either case) as bytes; false when it is none.
bool ParseSize(std::string_view text, uint64_t* bytes);

}  // namespace qz::service
