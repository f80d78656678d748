#include "platform/process.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace qz::platform {

std::optional<std::wstring> GetProgramPath() {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0 || static_cast<size_t>(n) >= buf.size() - 1) return std::nullopt;
  return DecodeName(std::string_view(buf.data(), static_cast<size_t>(n)));
}

std::optional<std::wstring> GetCurrentDirectory() {
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return std::nullopt;
  std::wstring out = DecodeName(cwd);
  std::free(cwd);
  return out;
}

std::optional<std::wstring> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return DecodeName(value);
}

std::wstring GetComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return L"";
  return DecodeName(buf);
}

std::wstring GetTempDirectory() {
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    if (auto value = GetEnv(name)) {
      if (value->empty() || value->back() != L'/') value->push_back(L'/');
      return *value;
    }
  }
  return L"/tmp/";
}

uint32_t GetProcessId() { return static_cast<uint32_t>(getpid()); }

bool IsSuperUser() { return geteuid() == 0; }

int DropPrivileges(const std::string& user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return kErrFileNotFound;
  }
  // Groups first: once the user id is given up, they cannot be changed.
  if (initgroups(found->pw_name, found->pw_gid) != 0 || setgid(found->pw_gid) != 0 || setuid(found->pw_uid) != 0) {
    return ErrorFromErrno(errno);
  }
  // A process that can take the super-user's id back has not given it up.
  if (found->pw_uid != 0 && setuid(0) == 0) return kErrAccessDenied;
  return 0;
}

std::optional<uint64_t> OpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(limit.rlim_cur);
}

void ExitProcess(int code) { std::exit(code); }

uint8_t GetDriveKind(char /*letter*/) { return 0; }

}  // namespace qz::platform
