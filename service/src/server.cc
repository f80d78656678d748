#include "server.h"

#include <csignal>
#include <thread>

#include "logging.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/signals.h"
#include "platform/text_encoding.h"
#include "platform/worker_thread.h"
#include "session.h"

namespace qz::service {
namespace {

// What the signal handlers leave for the accepting loop.
volatile std::sig_atomic_t g_SignalReload = 0;
volatile std::sig_atomic_t g_SignalStop = 0;
int g_SignalWakeFd = -1;

void OnHangup(int) {
  g_SignalReload = 1;
  platform::Wake(g_SignalWakeFd);
}

void OnTerminate(int) {
  g_SignalStop = 1;
  platform::Wake(g_SignalWakeFd);
}

std::string ErrorText(int err) { return platform::EncodeName(platform::SystemErrorText(err)); }

void Refuse(platform::Socket& connection, const char* line, const ServiceConfig& config) {
  platform::SendAll(connection.fd(), line, std::char_traits<char>::length(line), config.nSendBufTimeout);
}

void Accept(Daemon& daemon, int listener) {
  platform::Socket connection;
  if (platform::AcceptConnection(listener, &connection) != 0) return;
  if (daemon.nConnections >= daemon.config.nMaxConnections) {
    Refuse(connection, "MAX CONNECTIONS REACHED. ERROR\n", daemon.config);
    return;
  }
  ++daemon.nConnections;
  auto shared = std::make_shared<platform::Socket>(std::move(connection));
  // The count goes down when the job ends or is dropped unstarted at the stop.
  auto counted = std::shared_ptr<void>(nullptr, [&daemon](void*) { --daemon.nConnections; });
  if (!daemon.queue->Post([&daemon, shared, counted] { ServeConnection(daemon, std::move(*shared)); })) {
    Refuse(*shared, "MAX QUEUE REACHED. ERROR\n", daemon.config);
  }
}

// Waits for RELOAD, SIGHUP or a change of the definition files (every
// SelfCheck seconds) and loads the new set beside the one serving.
void ReloadLoop(Daemon& daemon) {
  std::unique_lock<std::mutex> hold(daemon.reloadLock);
  const auto period = std::chrono::seconds(daemon.config.nSelfCheck > 0 ? daemon.config.nSelfCheck : 3600);
  for (;;) {
    daemon.reloadWake.wait_for(hold, period, [&] { return daemon.fReloadRequested || daemon.fStopping; });
    if (daemon.fStopping) return;
    bool asked = daemon.fReloadRequested;
    daemon.fReloadRequested = false;
    hold.unlock();
    if (!asked && daemon.config.nSelfCheck > 0) {
      const auto set = daemon.definitions.Get();
      asked = set && DefinitionsChanged(*set, daemon.szDefinitionDirectory);
      if (asked) LogLine("The definition files changed");
    }
    if (asked) ReloadDefinitions(daemon);
    hold.lock();
  }
}

int OpenConfigured(const ServiceConfig& config, std::vector<Listener>* listeners, std::string* error) {
  if (!config.szLocalSocket.empty()) {
    Listener l;
    if (int err = platform::ListenLocal(config.szLocalSocket, config.nLocalSocketMode, config.nBacklog, &l.socket)) {
      *error = "cannot listen on " + config.szLocalSocket + ": " + ErrorText(err);
      return 1;
    }
    l.szLocalPath = config.szLocalSocket;
    l.szDescription = "local socket " + config.szLocalSocket;
    listeners->push_back(std::move(l));
  }
  if (!config.fTcpPortGiven) return 0;
  const std::vector<std::string> addresses = config.aTcpAddr.empty() ? std::vector<std::string>{"127.0.0.1"}
                                                                     : config.aTcpAddr;
  for (const std::string& address : addresses) {
    Listener l;
    uint16_t port = 0;
    if (int err = platform::ListenTcp(address, config.wTcpPort, config.nBacklog, &l.socket, &port)) {
      *error = "cannot listen on TCP " + address + ":" + std::to_string(config.wTcpPort) + ": " + ErrorText(err);
      return 1;
    }
    l.szDescription = "TCP " + (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
                      std::to_string(port);
    listeners->push_back(std::move(l));
  }
  return 0;
}

}  // namespace

void Daemon::RequestReload() {
  {
    std::lock_guard<std::mutex> hold(reloadLock);
    fReloadRequested = true;
  }
  reloadWake.notify_one();
}

void Daemon::RequestShutdown() {
  {
    std::lock_guard<std::mutex> hold(reloadLock);
    fStopping = true;
  }
  reloadWake.notify_one();
  platform::Wake(nWakeFd);
}

int OpenListeners(const ServiceConfig& config, std::vector<Listener>* listeners, std::string* error) {
  for (platform::Socket& socket : platform::InheritedListeners()) {
    Listener l;
    l.szDescription = std::string(platform::IsLocalSocket(socket.fd()) ? "local" : "TCP") +
                      " socket passed by the service manager";
    l.socket = std::move(socket);
    listeners->push_back(std::move(l));
  }
  if (listeners->empty() && OpenConfigured(config, listeners, error) != 0) return 1;
  if (listeners->empty()) {
    *error = "no socket to listen on: set LocalSocket or TCPSocket";
    return 1;
  }
  return 0;
}

bool ReloadDefinitions(Daemon& daemon) {
  LogLine("Reading the definitions");
  std::string error;
  auto set = LoadDefinitionSet(daemon.engine, daemon.szDefinitionDirectory, &error);
  if (!set) {
    LogLine("Reload failed: " + error + "; the definitions loaded before go on serving");
    return false;
  }
  const std::string version = VersionText(set->info());
  daemon.definitions.Set(std::move(set));
  LogLine("Definitions loaded: " + version);
  return true;
}

void ServeUntilStopped(Daemon& daemon, std::vector<Listener> listeners) {
  platform::WakePipe wake;
  if (int err = platform::MakeWakePipe(&wake)) {
    LogLine("cannot make the wake pipe: " + ErrorText(err));
    return;
  }
  daemon.nWakeFd = wake.writeEnd.fd();
  g_SignalWakeFd = wake.writeEnd.fd();
  platform::IgnoreBrokenPipe();
  platform::InstallSignalHandler(SIGHUP, OnHangup);
  platform::InstallSignalHandler(SIGTERM, OnTerminate);
  platform::InstallSignalHandler(SIGINT, OnTerminate);

  std::thread reloader = platform::StartWorkerThread([&daemon] { ReloadLoop(daemon); });
  std::vector<int> fds;
  for (const Listener& l : listeners) {
    LogLine("Listening on " + l.szDescription);
    fds.push_back(l.socket.fd());
  }
  fds.push_back(wake.readEnd.fd());
  while (!daemon.fStopping && g_SignalStop == 0) {
    size_t ready = 0;
    if (platform::WaitReadable(fds, 1000, &ready) != 0) continue;
    if (ready + 1 < fds.size()) {
      Accept(daemon, fds[ready]);
      continue;
    }
    platform::DrainWake(wake.readEnd.fd());
    if (g_SignalReload != 0) {
      g_SignalReload = 0;
      daemon.RequestReload();
    }
  }
  LogLine("Stopping");
  daemon.RequestShutdown();
  for (Listener& l : listeners) {
    l.socket.Close();
    if (!l.szLocalPath.empty()) platform::RemoveFile(platform::DecodeName(l.szLocalPath));
  }
  reloader.join();
  daemon.queue->Stop();
}

}  // namespace qz::service
