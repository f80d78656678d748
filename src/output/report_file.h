// The report file: a UTF-16LE text file (byte order mark per run, CR LF line
// ends) that receives every console-and-report line of the writer, after a
// header naming the program, the time and the command line.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <vector>

namespace qz {

// The name used when -ra or -ro is given without -rf.
inline constexpr wchar_t kDefaultReportFile[] = L"QZCLS.LOG";

// Opens the report file that the options ask for (g_Settings.nReportMode
// kReportOverwrite or kReportAppend; kReportNone does nothing), rewrites g_Settings.szReportFile to
// the name used and writes the header. `args` are the process's arguments
// with the program name at position 0. When the file cannot be opened, the
// error goes to standard error and the process ends with exit code 205.
void OpenReportFile(std::span<const std::wstring> args);

// Says on standard error (also in quiet mode) that the report `name` cannot
// be opened, and why, and ends the process with exit code 205.
[[noreturn]] void FailReportOpen(const std::wstring& name, int error);

// Ends the report of a normal run: the closing empty line, then the file is
// closed. Nothing happens when no report file is open.
void CloseReportFile();

// Full path of this run's report file, so that a walk never scans it; empty
// when the run keeps no report.
const std::wstring& ReportFileName();

// Replaces each ?d, ?m, ?y (either letter case) by the two digits of the
// day, month or two-digit year of `date`; the name keeps its length.
void ExpandDatePattern(std::wstring* name, const std::tm& date);

// `time` in the MSG_FMT_DATETIME form of the current language.
std::wstring FormatDateTime(const std::tm& time);

// The lines of the command-line echo (without their line ends): "Command
// line: " followed by each argument (as DisplayName shows it) and a blank; a
// line is ended as soon as it is longer than 70 characters, and after the
// last argument.
std::vector<std::wstring> CommandLineEcho(std::span<const std::wstring> args);

}  // namespace qz
