/*
 * Looks through VBA source line by line for two traits: a procedure that starts by itself and a
 * word of a risky call. ReadMacroSource cuts the text into lines, has each lowered and stripped of
 * its comment, and gives the rest to both tests. The results gather in the caller's MacroTraits,
 * so calls for several modules with the same object add up. Both word tables must stay in lower
 * case, as they are compared with lowered text.
 */
#include "checks/macro_heuristic.h"

#include <algorithm>
#include <string>

namespace qze {
namespace {

// Procedures that Word, Excel and Access run without being asked.
constexpr std::string_view kAutoStartProcedures[] = {
    "autoopen",     "autoclose",           "autoexec",      "autonew",           "autoexit",
    "auto_open",    "auto_close",          "document_open", "document_close",    "document_new",
    "documentopen", "documentbeforeclose", "workbook_open", "workbook_activate", "workbook_beforeclose",
};

// Words (compared whole, without regard to case, also inside strings) of
// calls that run programs, fetch files, delete files or copy macros.
constexpr std::string_view kActionWords[] = {
    "shell",
    "shellexecute",
    "shellexecutea",
    "wscript.shell",
    "shell.application",
    "createprocess",
    "powershell",
    "cmd.exe",
    "urldownloadtofile",
    "urldownloadtofilea",
    "urldownloadtofilew",
    "xmlhttp",
    "serverxmlhttp",
    "winhttprequest",
    "kill",
    "deletefile",
    "deletefolder",
    "organizercopy",
    "macrocopy",
    "vbcomponents",
};

// Has no upper-case letters because callers pass lowered text. Bytes from 0x80 up count as part of
// a word.
bool IsWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (c & 0x80) != 0; }

// A hit inside a longer word does not end the search: in "myshell shell" the hit at 2 fails
// because of the 'y' before it, the one at 8 counts.
bool HasWord(std::string_view line, std::string_view word) {
  for (size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !IsWordChar(line[at - 1])) && (end == line.size() || !IsWordChar(line[end]))) return true;
  }
  return false;
}

// The line in lower case without its comment: from an apostrophe outside a
// string on, or the whole line after a leading "Rem".
std::string CodeOf(std::string_view line) {
  std::string code;
  bool in_string = false;
  for (char c : line) {
    if (c == '"') in_string = !in_string;
    // A doubled quote inside a string flips the flag twice, so an apostrophe after it is still
    // taken as string text.
    if (c == '\'' && !in_string) break;
    code.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  const size_t first = code.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const std::string_view rest = std::string_view(code).substr(first);
  // The character after "rem" is tested so that a line starting with a longer name, such as
  // "remove", is kept.
  if (rest.starts_with("rem") && (rest.size() == 3 || rest[3] == ' ' || rest[3] == '\t')) return "";
  return code;
}

// True when the line defines one of the auto-start procedures.
bool DefinesAutoStart(std::string_view code) {
  for (std::string_view keyword : {std::string_view("sub"), std::string_view("function")}) {
    for (size_t at = code.find(keyword); at != std::string_view::npos; at = code.find(keyword, at + 1)) {
      const size_t end = at + keyword.size();
      // The keyword must be a whole word with a blank after it, so "end sub" at the end of a line
      // defines nothing.
      if ((at > 0 && IsWordChar(code[at - 1])) || end >= code.size() || (code[end] != ' ' && code[end] != '\t')) {
        continue;
      }
      const size_t name = code.find_first_not_of(" \t", end);
      if (name == std::string_view::npos) continue;
      size_t name_end = name;
      while (name_end < code.size() && IsWordChar(code[name_end])) ++name_end;
      // The name ends at the first non-word character: "sub autoopen()" gives "autoopen".
      const std::string_view procedure = code.substr(name, name_end - name);
      if (std::find(std::begin(kAutoStartProcedures), std::end(kAutoStartProcedures), procedure) !=
          std::end(kAutoStartProcedures)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

void ReadMacroSource(std::string_view source, MacroTraits* traits) {
  while (!source.empty() && !IsSuspicious(*traits)) {
    const size_t end = source.find_first_of("\r\n");
    const std::string code = CodeOf(source.substr(0, end));
    // Only one character is cut after the line, so "\r\n" yields an extra empty line, which is
    // skipped below.
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
    if (code.empty()) continue;
    if (!traits->autoStart && DefinesAutoStart(code)) traits->autoStart = true;
    if (!traits->action) {
      traits->action = std::any_of(std::begin(kActionWords), std::end(kActionWords),
                                   [&](std::string_view w) { return HasWord(code, w); });
    }
  }
}

}  // namespace qze
