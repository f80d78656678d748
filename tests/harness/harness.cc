#include "harness/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace qz::test {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> MakeEnvironment(const RunOptions& options) {
  // No disks for the engine unless a test gives images: a run as root would
  // otherwise check the machine's own master boot records. No warning for
  // old definitions unless a test asks: it would depend on the day.
  std::map<std::string, std::string> env{
      {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"QZE_DISKS", ""}, {"VDF_MAX_AGE", "0"}};
  if (options.machineDisks) env.erase("QZE_DISKS");
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Runs in the child: switches directory and executes, or ends with 127.
[[noreturn]] void ExecChild(const fs::path& program, const std::vector<std::string>& args,
                            const RunOptions& options, const fs::path& defaultCwd) {
  const fs::path cwd = options.cwd.empty() ? defaultCwd : options.cwd;
  if (options.asUnprivileged && geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(127);
  }
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  if (options.openFileLimit != 0) {
    const struct rlimit limit = {options.openFileLimit, options.openFileLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
  }
  // The program starts as a shell would start it, whatever the test process ignores.
  signal(SIGPIPE, SIG_DFL);
  std::vector<std::string> argStore{program.string()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = MakeEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

fs::path g_DefaultCwd;

}  // namespace

fs::path BuildDir() { return fs::path(QZ_BUILD_DIR); }
fs::path QzclsPath() { return BuildDir() / "qzcls"; }

Sandbox::Sandbox() {
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  g_DefaultCwd = dir();
}

Sandbox::~Sandbox() {
  if (g_DefaultCwd == dir()) g_DefaultCwd.clear();
}

fs::path Sandbox::Write(const std::string& relative, const std::string& content) {
  const fs::path path = dir() / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

fs::path Sandbox::MakeDir(const std::string& relative) {
  fs::create_directories(dir() / relative);
  return dir() / relative;
}

std::string Sandbox::Read(const std::string& relative) const {
  std::ifstream in(dir() / relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

RunResult Run(const fs::path& program, const std::vector<std::string>& args, const RunOptions& options) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    ExecChild(program, args, options, g_DefaultCwd);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  size_t written = 0;
  int inFd = inPipe[1];
  if (options.stdinData.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, inFd >= 0 ? 3 : 2, left) < 0 && errno != EINTR) break;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        (i == 0 ? outOpen : errOpen) = false;
      }
      if (i == 0 && outOpen && options.closeStdoutAfter != 0 && result.out.size() >= options.closeStdoutAfter) {
        result.out.resize(options.closeStdoutAfter);
        close(outPipe[0]);
        outPipe[0] = -1;
        outOpen = false;
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(inFd, options.stdinData.data() + written, options.stdinData.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == options.stdinData.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outPipe[0] >= 0) close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = result.timedOut ? -1 : ExitCodeOf(status);
  return result;
}

bool RunUntil(const fs::path& program, const std::vector<std::string>& args, const RunOptions& options,
              const std::function<bool()>& moment, int signal) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    ExecChild(program, args, options, g_DefaultCwd);
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (moment() || std::chrono::steady_clock::now() > deadline) {
      kill(pid, std::chrono::steady_clock::now() > deadline ? SIGKILL : signal);
      waitpid(pid, &status, 0);
      return true;
    }
  }
  return false;
}

RunResult RunQzcls(const std::vector<std::string>& args, const RunOptions& options) {
  return Run(QzclsPath(), args, options);
}

PtyResult RunInPty(const fs::path& program, const std::vector<std::string>& args, const RunOptions& options,
                   int rows, int cols, const std::vector<PtyStep>& steps) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) ExecChild(program, args, options, g_DefaultCwd);

  PtyResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  auto readSome = [&](int waitMs) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, waitMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    result.output.append(buf, static_cast<size_t>(n));
    return true;
  };
  auto timeLeft = [&] { return std::chrono::steady_clock::now() < deadline; };
  for (const auto& step : steps) {
    if (step.kind == PtyStep::kExpect) {
      const size_t from = 0;
      while (result.output.find(step.text, from) == std::string::npos && timeLeft()) {
        if (!readSome(100)) {
          int status;
          if (waitpid(pid, &status, WNOHANG) == pid) {
            while (readSome(50)) {
            }
            result.exitCode = ExitCodeOf(status);
            return result;
          }
        }
      }
    } else if (step.kind == PtyStep::kType) {
      if (write(master, step.text.data(), step.text.size()) < 0) break;
    } else {
      kill(pid, step.signal);
    }
  }
  int status = 0;
  for (;;) {
    readSome(50);
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (!timeLeft()) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  while (readSome(20)) {
  }
  close(master);
  result.exitCode = result.timedOut ? -1 : ExitCodeOf(status);
  return result;
}

std::string AfterBanner(const std::string& output) {
  static const std::regex banner(
      "Norquel/Win32-Console Version 7\\.6\\.0\\.59, \\([A-Z][a-z]{2} [ 123][0-9] [0-9]{4}, "
      "[0-9]{2}:[0-9]{2}:[0-9]{2}\\)\n"
      "Copyright \\(C\\) 1994-2008 Norquel Software\\. All rights reserved\\.\n\n");
  std::smatch m;
  if (std::regex_search(output, m, banner, std::regex_constants::match_continuous)) {
    return output.substr(static_cast<size_t>(m.length(0)));
  }
  return "<no banner>" + output;
}

std::string AfterStartup(const std::string& output) {
  static const std::regex version("VDF version: [0-9.]+ - FUP\\([0-9]+\\), created [0-9/]+\r\n\n");
  const std::string rest = AfterBanner(output);
  std::smatch m;
  if (std::regex_search(rest, m, version, std::regex_constants::match_continuous)) {
    return rest.substr(static_cast<size_t>(m.length(0)));
  }
  return "<no version line>" + rest;
}

std::string MaskScanTime(const std::string& output) {
  static const std::regex time("(scan time: |Zeit: )[0-9]{2,}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(output, time, "$1hh:mm:ss");
}

std::string Spinner(char mark, const std::string& text) {
  return std::string(79, ' ') + "\r" + mark + " " + text + "\r";
}

std::string CleanSummary(int directories, int files) {
  char counts[128];
  std::snprintf(counts, sizeof counts, " directories: %8d\n       files: %8d\n", directories, files);
  return std::string("\n----- scan results -----\n") + counts +
         "      alerts:        0\n  suspicious:        0\n   scan time: hh:mm:ss\n"
         "--------------------------\nThank you for using Norquel\n";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace qz::test
