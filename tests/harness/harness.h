// Runs the built programs as a user would: in a fresh temporary directory,
// with a controlled environment, capturing exit code, standard output and
// standard error byte by byte; or in a pseudo-terminal, typing keys.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/scratch_dir.h"

namespace qz::test {

// The build directory holding qzcls, its libraries and definitions.
std::filesystem::path BuildDir();
std::filesystem::path QzclsPath();

// A fresh directory, removed with everything in it when the sandbox goes.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& dir() const { return scratch_.path(); }
  std::filesystem::path operator/(const std::string& relative) const { return dir() / relative; }
  // Writes a file (parents created) and returns its path.
  std::filesystem::path Write(const std::string& relative, const std::string& content);
  std::filesystem::path MakeDir(const std::string& relative);
  std::string Read(const std::string& relative) const;

 private:
  ScratchDir scratch_;
};

struct RunOptions {
  std::filesystem::path cwd;  // default: the sandbox made last
  // Added to PATH, an empty QZE_DISKS (no hard disks) and VDF_MAX_AGE 0 (no
  // warning for old definitions); nothing else is inherited.
  std::map<std::string, std::string> env;
  // Leaves QZE_DISKS out, so the engine's disks are the machine's own.
  bool machineDisks = false;
  std::string stdinData;
  std::chrono::seconds timeout{60};
  // Run as the unprivileged user "nobody" when the tests run as root, so
  // that file permissions apply to the program (the sandbox is readable by
  // everyone; the program cannot write into it then).
  bool asUnprivileged = false;
  // Standard output is closed after this many bytes, as a reader such as
  // `head -c` closes its pipe; 0 reads it to the end.
  size_t closeStdoutAfter = 0;
  // With a number, the most descriptors the program may have open (its soft
  // and hard limit); 0 leaves the test process's limit.
  uint64_t openFileLimit = 0;
};

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal or the timeout
  bool timedOut = false;
  std::string out;
  std::string err;
};

RunResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
              const RunOptions& options);
RunResult RunQzcls(const std::vector<std::string>& args, const RunOptions& options);

// Runs the program with its output discarded and ends it with `signal`
// (SIGKILL unless told) as soon as `moment` (asked over and over while it
// runs) returns true, waiting for it to end. True when the signal was sent,
// false when it ended before the moment came.
bool RunUntil(const std::filesystem::path& program, const std::vector<std::string>& args, const RunOptions& options,
              const std::function<bool()>& moment, int signal = SIGKILL);

// One step of a terminal session.
struct PtyStep {
  enum Kind { kExpect, kType, kSignal } kind;
  std::string text;  // kExpect: wait until the output so far contains it; kType: bytes to type
  int signal = 0;    // kSignal
};

struct PtyResult {
  int exitCode = -1;
  bool timedOut = false;
  std::string output;  // everything the terminal received
};

// Runs in a pseudo-terminal of the given size and plays the steps in order.
PtyResult RunInPty(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const RunOptions& options, int rows, int cols, const std::vector<PtyStep>& steps);

// Checks that output opens with the banner block (banner line with a build
// date and time, copyright line, empty line) and returns what follows;
// returns "<no banner>" followed by the output when it does not.
std::string AfterBanner(const std::string& output);
// AfterBanner, then also the definition version line ("VDF version: ...").
std::string AfterStartup(const std::string& output);

// Replaces the clock reading of a summary's time line ("scan time: 00:00:01")
// by "hh:mm:ss", so that tests do not depend on the speed of the machine.
std::string MaskScanTime(const std::string& output);
// The spinner line written for a clean file: 79 blanks, CR, the mark, a
// blank, the text and CR. Marks run "-", "\\", "|", "/" from the first file.
std::string Spinner(char mark, const std::string& text);
// The English summary block of a run without findings, time masked.
std::string CleanSummary(int directories, int files);
// How often `what` stands in `text`, overlapping occurrences included.
size_t Count(const std::string& text, const std::string& what);

}  // namespace qz::test
