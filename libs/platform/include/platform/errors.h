// System error numbers as the program reports them: the Windows numbering
// (2 file not found, 3 path not found, 5 access denied, 18 no more files...).
#pragma once

#include <string>

namespace qz::platform {

constexpr int kErrFileNotFound = 2;
constexpr int kErrPathNotFound = 3;
constexpr int kErrTooManyOpenFiles = 4;
constexpr int kErrAccessDenied = 5;
constexpr int kErrNotEnoughMemory = 8;
constexpr int kErrInvalidDrive = 15;
constexpr int kErrNotSameDevice = 17;
constexpr int kErrNoMoreFiles = 18;
constexpr int kErrWriteFault = 29;
constexpr int kErrReadFault = 30;
constexpr int kErrGenFailure = 31;
constexpr int kErrSharingViolation = 32;
constexpr int kErrNotSupported = 50;
constexpr int kErrFileExists = 80;
constexpr int kErrInvalidParameter = 87;
constexpr int kErrDiskFull = 112;
constexpr int kErrInvalidName = 123;
constexpr int kErrProcNotFound = 127;
constexpr int kErrDirNotEmpty = 145;
constexpr int kErrAlreadyExists = 183;
constexpr int kErrBadExeFormat = 193;
constexpr int kErrFilenameTooLong = 206;
// The file under a name is no longer the one that was opened before.
constexpr int kErrFileInvalid = 1006;
// A wait for a peer or a device ended before it answered.
constexpr int kErrTimeout = 1460;
// A symbolic link where none may be followed, or a chain of them too long.
constexpr int kErrCantResolveFilename = 1921;

// Maps an errno value to the numbering above.
int ErrorFromErrno(int err);
// The system's text for an error number of the numbering above. Several
// system errors share a number (5: no permission, read-only file system, a
// directory where a file is wanted); the text is that of the system error
// this thread met last when it is one of them, so the user reads what
// really happened.
std::wstring SystemErrorText(int code);

}  // namespace qz::platform
