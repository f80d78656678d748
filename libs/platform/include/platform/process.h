// The running process and its surroundings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qz::platform {

// Full path of the program's own file; nullopt when the system cannot tell.
std::optional<std::wstring> GetProgramPath();
// Current working directory without a trailing '/' (except the root "/").
std::optional<std::wstring> GetCurrentDirectory();
// Value of an environment variable; nullopt when it is not set.
std::optional<std::wstring> GetEnv(const char* name);
std::wstring GetComputerName();
// The temporary directory, ending in '/': $TEMP, else $TMP, else $TMPDIR,
// else "/tmp/".
std::wstring GetTempDirectory();
uint32_t GetProcessId();
// How many descriptors the process may have open at once (its soft limit);
// nullopt when the system sets none.
std::optional<uint64_t> OpenFileLimit();

// Whether the process runs with the super-user's rights.
bool IsSuperUser();
// Gives up the super-user's rights for those of `user` (its groups
// included), for good. 0, kErrFileNotFound for an unknown user, or the
// error of the call that failed.
int DropPrivileges(const std::string& user);

// Ends the process with the exit code; buffered output is flushed.
[[noreturn]] void ExitProcess(int code);

// Drive kind code of a drive letter A..Z: POSIX has no drive letters, so 0.
uint8_t GetDriveKind(char letter);

}  // namespace qz::platform
