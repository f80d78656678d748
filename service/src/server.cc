/*
 * Accepts connections and hands each to the work queue, while a second thread reloads the
 * definitions and a third closes refused connections. ServeUntilStopped owns the loop: it waits on
 * the listeners and on a wake pipe, through which signal handlers and RequestShutdown interrupt
 * the wait. Reload requests, from SIGHUP or through Daemon::RequestReload, end up as a flag under
 * reloadLock that ReloadLoop picks up. OpenListeners and a first ReloadDefinitions must have
 * succeeded, and the queue must exist, before ServeUntilStopped is called.
 */
#include "server.h"

#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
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
// Set by ServeUntilStopped before it installs the handlers that use it.
int g_SignalWakeFd = -1;

// A handler may not take locks or write to the log, so it only leaves a flag and wakes the loop.
// The flag is set first, so the loop finds it when it wakes.
void OnHangup(int) {
  g_SignalReload = 1;
  platform::Wake(g_SignalWakeFd);
}

void OnTerminate(int) {
  g_SignalStop = 1;
  platform::Wake(g_SignalWakeFd);
}

std::string ErrorText(int err) { return platform::EncodeName(platform::SystemErrorText(err)); }

// Refused connections are closed on a thread of their own, each once its
// client has closed too or after a moment, so the refusal line is read and
// not lost to a reset; the accepting loop never waits for a client.
class Refusals {
 public:
  Refusals() : thread_(platform::StartWorkerThread([this] { Run(); })) {}
  ~Refusals() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void Refuse(platform::Socket connection, const char* line, int sendTimeoutMs) {
    platform::SendAll(connection.fd(), line, std::char_traits<char>::length(line), sendTimeoutMs);
    std::lock_guard<std::mutex> hold(lock_);
    // Past the bound a refused connection is closed at once.
    if (waiting_.size() < kMaxWaiting) waiting_.push_back(std::move(connection));
    wake_.notify_one();
  }

 private:
  static constexpr size_t kMaxWaiting = 64;
  static constexpr int kWaitMs = 200;
  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
      // Empty here means stopping, by the condition just waited for. Connections still queued at
      // the stop are therefore closed before the thread ends.
      if (waiting_.empty()) return;
      platform::Socket connection = std::move(waiting_.front());
      waiting_.pop_front();
      // Released while one connection is being closed, so that Refuse can queue others meanwhile.
      hold.unlock();
      platform::CloseAfterReply(&connection, stopping_ ? 0 : kWaitMs);
      hold.lock();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<platform::Socket> waiting_;
  bool stopping_ = false;
  // Declared last because members are initialised in this order: the thread starts using the lock,
  // the condition and the queue at once.
  std::thread thread_;
};

void Accept(Daemon& daemon, Refusals& refusals, int listener) {
  platform::Socket connection;
  if (platform::AcceptConnection(listener, &connection) != 0) return;
  // With a maximum of 10, the tenth connection is served and the eleventh refused. Connections
  // waiting in the queue count too, as the count goes up before the job is posted.
  if (daemon.nConnections >= daemon.config.nMaxConnections) {
    refusals.Refuse(std::move(connection), "MAX CONNECTIONS REACHED. ERROR\n", daemon.config.nSendBufTimeout);
    return;
  }
  ++daemon.nConnections;
  // Shared between the job and this function, so the socket is still at hand for the refusal when
  // Post turns the job down.
  auto shared = std::make_shared<platform::Socket>(std::move(connection));
  // The count goes down when the job ends or is dropped unstarted at the stop.
  auto counted = std::shared_ptr<void>(nullptr, [&daemon](void*) { --daemon.nConnections; });
  if (!daemon.queue->Post([&daemon, shared, counted] { ServeConnection(daemon, std::move(*shared)); })) {
    refusals.Refuse(std::move(*shared), "MAX QUEUE REACHED. ERROR\n", daemon.config.nSendBufTimeout);
  }
}

// Waits for RELOAD, SIGHUP or a change of the definition files (looked at
// every SelfCheck seconds) and loads the new set beside the one serving.
// Files that failed to load are tried again only once they change again.
void ReloadLoop(Daemon& daemon) {
  std::vector<platform::FileIdentity> failed;
  std::unique_lock<std::mutex> hold(daemon.reloadLock);
  const auto period = std::chrono::seconds(daemon.config.nSelfCheck > 0 ? daemon.config.nSelfCheck : 3600);
  for (;;) {
    // The condition is tested before waiting, so a request made during a load is taken up straight
    // away. Several requests made before the loop wakes lead to one reload.
    daemon.reloadWake.wait_for(hold, period, [&] { return daemon.fReloadRequested || daemon.fStopping; });
    if (daemon.fStopping) return;
    bool asked = daemon.fReloadRequested;
    daemon.fReloadRequested = false;
    hold.unlock();
    // Taken before the load, so if the files change while a load is failing, they differ from
    // `failed` at the next check and are tried again.
    const std::vector<platform::FileIdentity> now = IdentifyDefinitionFiles(daemon.szDefinitionDirectory);
    // An explicit request skips these comparisons and reloads even unchanged files or files that
    // failed before. With SelfCheck at 0 the hourly wake-up loads nothing.
    if (!asked && daemon.config.nSelfCheck > 0) {
      const auto set = daemon.definitions.Get();
      asked = set && !SameFiles(now, set->files()) && !SameFiles(now, failed);
      if (asked) LogLine("The definition files changed");
    }
    if (asked) failed = ReloadDefinitions(daemon) ? std::vector<platform::FileIdentity>{} : now;
    hold.lock();
  }
}

int OpenConfigured(const ServiceConfig& config, std::vector<Listener>* listeners, std::string* error) {
  if (!config.szLocalSocket.empty()) {
    Listener l;
    if (int err =
            platform::ListenLocal(config.szLocalSocket, config.nLocalSocketMode, config.nBacklog, &l.socket)) {
      *error = "cannot listen on " + config.szLocalSocket + ": " + ErrorText(err);
      return 1;
    }
    l.szLocalPath = config.szLocalSocket;
    l.szDescription = "local socket " + config.szLocalSocket;
    listeners->push_back(std::move(l));
  }
  // TCP is opened only when a port was configured; without an address it listens on the loopback
  // address alone.
  if (!config.fTcpPortGiven) return 0;
  const std::vector<std::string> addresses =
      config.aTcpAddr.empty() ? std::vector<std::string>{"127.0.0.1"} : config.aTcpAddr;
  for (const std::string& address : addresses) {
    Listener l;
    uint16_t port = 0;
    if (int err = platform::ListenTcp(address, config.wTcpPort, config.nBacklog, &l.socket, &port)) {
      *error = "cannot listen on TCP " + address + ":" + std::to_string(config.wTcpPort) + ": " + ErrorText(err);
      return 1;
    }
    // An IPv6 address is put in brackets to set its colons apart from the port's: "::1" with port
    // 3310 reads "TCP [::1]:3310". The port is the one ListenTcp gave back.
    l.szDescription = "TCP " + (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
                      std::to_string(port);
    listeners->push_back(std::move(l));
  }
  return 0;
}

}  // namespace

// The flag is set under the lock so that ReloadLoop cannot miss it between testing its condition
// and going to sleep.
void Daemon::RequestReload() {
  {
    std::lock_guard<std::mutex> hold(reloadLock);
    fReloadRequested = true;
  }
  reloadWake.notify_one();
}

// Two waits have to end: the condition variable wakes ReloadLoop, and the pipe wakes the accepting
// loop.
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
    // The socket is asked for its kind before it is moved away below.
    l.szDescription = std::string(platform::IsLocalSocket(socket.fd()) ? "local" : "TCP") +
                      " socket passed by the service manager";
    l.socket = std::move(socket);
    listeners->push_back(std::move(l));
  }
  // Sockets passed in take the place of the configured ones, which are opened only when none were
  // passed.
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
  // Made before the set is moved into daemon.definitions, after which `set` is null.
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
  Refusals refusals;
  std::vector<int> fds;
  for (const Listener& l : listeners) {
    LogLine("Listening on " + l.szDescription);
    fds.push_back(l.socket.fd());
  }
  // The pipe goes last, so its index tells it from the listeners. With two listeners, 0 and 1 are
  // connections to accept and 2 is the pipe.
  fds.push_back(wake.readEnd.fd());
  while (!daemon.fStopping && g_SignalStop == 0) {
    size_t ready = 0;
    if (platform::WaitReadable(fds, 1000, &ready) != 0) continue;
    if (ready + 1 < fds.size()) {
      Accept(daemon, refusals, fds[ready]);
      continue;
    }
    // Emptied before the flags are read: a signal that comes later makes the pipe readable again,
    // so its flag is seen on another round.
    platform::DrainWake(wake.readEnd.fd());
    if (g_SignalReload != 0) {
      // Cleared before the request is made, so a further SIGHUP in between sets it again and is
      // not lost.
      g_SignalReload = 0;
      daemon.RequestReload();
    }
  }
  LogLine("Stopping");
  // Needed after a signal too, which sets only g_SignalStop; ReloadLoop watches fStopping, and the
  // join below would wait for it without this.
  daemon.RequestShutdown();
  for (Listener& l : listeners) {
    l.socket.Close();
    // Only sockets opened from the configuration carry a path, so the file of a socket passed in
    // is left alone.
    if (!l.szLocalPath.empty()) platform::RemoveFile(platform::DecodeName(l.szLocalPath));
  }
  reloader.join();
  daemon.queue->Stop();
}

}  // namespace qz::service
