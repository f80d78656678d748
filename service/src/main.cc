// qzscand: the scan service. Start-up in order: the configuration, the
// log, the sockets and the PID file (which may need the rights it was
// started with), then the user it runs as, then the engine, the archive
// library and the definitions, loaded once; then it serves.
#include <cstdio>
#include <cstring>
#include <string>

#include "config.h"
#include "daemon.h"
#include "logging.h"
#include "object_scan.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/text_encoding.h"
#include "platform/worker_thread.h"
#include "server.h"
#include "temp_files.h"

namespace qz::service {
namespace {

constexpr char kUsage[] =
    "usage: qzscand [-c FILE | --config-file=FILE] [--version]\n"
    "Serves scan requests in the clamd protocol on the sockets that FILE names.\n";

struct Arguments {
  std::string szConfigFile;
  bool fVersion = false;
};

// Returns 1 for an argument it does not know, and also for a trailing -c with no file name after
// it. When the option is repeated the last one wins. "--config-file=" with nothing behind it
// leaves the name empty, which Run takes as no file given.
int ParseArguments(int argc, char** argv, Arguments* args) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version" || arg == "-V") {
      args->fVersion = true;
    } else if ((arg == "-c" || arg == "--config-file") && i + 1 < argc) {
      args->szConfigFile = argv[++i];
    } else if (arg.rfind("--config-file=", 0) == 0) {
      args->szConfigFile = arg.substr(std::strlen("--config-file="));
    } else {
      return 1;
    }
  }
  return 0;
}

// Usable before OpenLog too, when the line goes to standard error alone. The 1 it returns is
// handed up as the exit status.
int Fail(const std::string& text) {
  LogLine("ERROR: " + text);
  return 1;
}

// Turns "/var/db" into "/var/db/" and leaves "/var/db/" as it is. An empty name would become "/",
// the root directory, so the callers test for an empty setting first.
std::wstring WithSlash(std::wstring dir) {
  if (dir.empty() || dir.back() != L'/') dir.push_back(L'/');
  return dir;
}

// Keeps the last slash: "/opt/qz/qzscand" gives "/opt/qz/". A path without a slash gives an empty
// string, as npos + 1 is 0.
std::wstring ProgramDirectory() {
  const std::wstring path = platform::GetProgramPath().value_or(L"./");
  return path.substr(0, path.find_last_of(L'/') + 1);
}

// DatabaseDirectory, else $VDF as the scanner program reads it, else the
// program's own directory.
std::wstring DefinitionDirectory(const ServiceConfig& config) {
  if (!config.szDatabaseDirectory.empty()) return WithSlash(platform::DecodeName(config.szDatabaseDirectory));
  if (auto vdf = platform::GetEnv("VDF"); vdf && !vdf->empty()) return WithSlash(*vdf);
  return ProgramDirectory();
}

int WritePidFile(const std::string& path) {
  platform::File file;
  if (int err = platform::CreateOrTruncate(platform::DecodeName(path), &file)) return err;
  const std::string text = std::to_string(platform::GetProcessId()) + "\n";
  if (int err = file.Write(text.data(), text.size())) return err;
  // The result of closing counts as well, since a write error may show only then.
  return file.Close();
}

// The engine comes first because the definitions are loaded through it, and the directory is set
// before ReloadDefinitions, which reads it from the daemon. A failed load is fatal here, as there
// is no earlier set to go on with; the same failure in ReloadLoop is not.
int LoadLibraries(Daemon& daemon) {
  std::string error;
  const std::wstring here = ProgramDirectory();
  if (daemon.engine.Load(here, &error) != 0) return Fail(error);
  if (daemon.config.fScanArchive) {
    daemon.archives = std::make_unique<ArchiveLibrary>();
    if (daemon.archives->Load(here, &error) != 0) return Fail(error);
  }
  if (!PrepareCategorySelection()) return Fail("not enough memory");
  daemon.szDefinitionDirectory = DefinitionDirectory(daemon.config);
  if (!ReloadDefinitions(daemon)) return Fail("no definitions to serve with");
  return 0;
}

// The exit status is 2 for bad arguments, 1 when a start-up step fails, and 0 for --version or
// once ServeUntilStopped has returned.
int Run(int argc, char** argv) {
  Arguments args;
  if (ParseArguments(argc, argv, &args) != 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (args.fVersion) {
    std::puts("qzscand 7.6.0.59");
    return 0;
  }
  Daemon daemon;
  if (!args.szConfigFile.empty()) {
    std::string text, error;
    if (int err = platform::ReadWholeFile(platform::DecodeName(args.szConfigFile), &text)) {
      return Fail("cannot read " + args.szConfigFile + ": " + platform::EncodeName(platform::SystemErrorText(err)));
    }
    if (const int line = ParseConfig(text, &daemon.config, &error)) {
      return Fail(args.szConfigFile + ":" + std::to_string(line) + ": " + error);
    }
  }
  const ServiceConfig& config = daemon.config;
  if (int err = OpenLog({config.szLogFile, config.fLogTime, config.fLogVerbose})) {
    return Fail("cannot open the log file " + config.szLogFile + ": " +
                platform::EncodeName(platform::SystemErrorText(err)));
  }
  // The slash at the end is needed because the scan joins directory and temporary name without
  // adding one.
  SetTempDirectory(config.szTemporaryDirectory.empty()
                       ? platform::GetTempDirectory()
                       : WithSlash(platform::DecodeName(config.szTemporaryDirectory)));
  std::vector<Listener> listeners;
  std::string error;
  if (OpenListeners(config, &listeners, &error) != 0) return Fail(error);
  if (!config.szPidFile.empty()) {
    if (int err = WritePidFile(config.szPidFile)) {
      return Fail("cannot write the PID file " + config.szPidFile + ": " +
                  platform::EncodeName(platform::SystemErrorText(err)));
    }
  }
  if (platform::IsSuperUser()) {
    if (config.szUser.empty()) {
      LogLine("WARNING: running as the super-user; set User to serve with an unprivileged user's rights");
    } else if (int err = platform::DropPrivileges(config.szUser)) {
      return Fail("cannot run as " + config.szUser + ": " + platform::EncodeName(platform::SystemErrorText(err)));
    }
  }
  // Runs after the change of user, so that user must be able to read the libraries and
  // definitions. Later reloads read them with the same rights.
  if (LoadLibraries(daemon) != 0) return 1;
  daemon.queue = std::make_unique<WorkQueue>(config.nMaxThreads, static_cast<size_t>(config.nMaxQueue));
  ServeUntilStopped(daemon, std::move(listeners));
  if (!config.szPidFile.empty()) platform::RemoveFile(platform::DecodeName(config.szPidFile));
  LogLine("Stopped");
  return 0;
}

}  // namespace
}  // namespace qz::service

int main(int argc, char** argv) { return qz::service::Run(argc, argv); }
