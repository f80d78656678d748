#include "driver/options.h"

#include <fmt/printf.h>

#include <optional>

#include "categories/prefix_functions.h"
#include "common/extension_list.h"
#include "common/path_lists.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/text_compare.h"
#include "driver/path_args.h"
#include "driver/response_file.h"
#include "driver/text_lines.h"
#include "output/catalogue.h"
#include "output/display_name.h"
#include "output/language.h"
#include "output/pager.h"
#include "output/writer.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace qz {
namespace {

constexpr size_t kMaxQuaDirLength = 298;

// The value after a keyword of `length` characters, one ':' or '=' skipped.
std::wstring_view ValueAfter(std::wstring_view option, size_t length) {
  std::wstring_view value = option.substr(length);
  if (!value.empty() && (value[0] == L':' || value[0] == L'=')) value.remove_prefix(1);
  return value;
}

void AppendSeparator(std::wstring* dir) {
  if (dir->empty() || dir->back() != L'/') dir->push_back(L'/');
}

// -with<type> and -without<type>: switches one detection category on or off.
// The type name starts one character after the keyword. False when no
// selectable type has that name.
bool SelectCategory(std::wstring_view option, size_t keywordLength, int active) {
  if (option.size() <= keywordLength + 1) return false;
  const std::wstring type(option.substr(keywordLength + 1));
  for (SelListEntry* e = SelList; e != nullptr; e = e->pNext) {
    if (EqualsNoCase(e->szKey, type)) {
      SetPrefixActive(SelList, type.c_str(), active);
      return true;
    }
  }
  return false;
}

void AddDrivesOfKind(int kind) {
  for (int i = 0; i < 26; ++i) {
    if ((g_Run.dwDrivesPresent & (1u << i)) == 0) continue;
    if (kind != 0 && g_Run.DriveTypeTable[i] != kind) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'/', 0};
    AddTarget(root);
  }
  g_Settings.fSubDirs = true;
}

class OptionParser {
 public:
  explicit OptionParser(const std::vector<std::wstring>& args) : args_(args) {}

  void Run() {
    while (next_ < args_.size()) {
      const std::wstring& arg = args_[next_++];
      if (!arg.empty() && arg[0] == L'@') {
        ReadResponseFile(arg.substr(1));
      } else {
        HandleArgument(arg);
      }
    }
    // Paths were named and none of them exists: scanning the current
    // directory instead (with the run's actions) would scan what nobody asked for.
    if (pathArguments_ > 0 && acceptedPaths_ == 0) platform::ExitProcess(kExitInvalidPath);
  }

 private:
  // One command-line argument or response-file line: an empty one or one
  // that starts with a blank is passed over, an option is applied (an
  // unknown or overlong one ends the run), anything else is a path.
  void HandleArgument(const std::wstring& arg) {
    if (arg.empty() || IsTextBlank(arg[0])) return;
    if (IsOptionArgument(arg)) {
      if (arg.size() > kMaxArgumentLength || !ApplyOption(arg, std::wstring_view(arg).substr(1))) {
        UnknownOption(arg);
      }
      return;
    }
    ++pathArguments_;
    if (AddPathArg(arg)) {
      ++acceptedPaths_;
    } else {
      WriteErrorPathLineF(MsgText(MSG_INVALID_PATH), DisplayName(arg));
    }
  }

  void ReadResponseFile(const std::wstring& name) {
    // Each line is handled as it is read, so that a huge file never sits in memory.
    const bool read = ForEachResponseLine(name, [this, &name](const std::wstring& line) {
      if (line[0] == L'@') {
        platform::WriteStdout(fmt::sprintf(MsgText(MSG_RSP_INVALID_OPTION), DisplayName(name)));
        platform::WriteStdout(fmt::sprintf(MsgText(MSG_RSP_PARAMETER), DisplayName(line)));
        platform::WriteStdout(MsgText(MSG_RSP_RECURSIVE));
        platform::ExitProcess(kExitResponseRecursive);
      }
      HandleArgument(line);
    });
    if (!read) {
      platform::WriteStdout(fmt::sprintf(MsgText(MSG_RSP_OPEN_FAILED), DisplayName(name)));
      platform::ExitProcess(kExitResponseOpen);
    }
  }

  [[noreturn]] void UnknownOption(const std::wstring& arg) {
    platform::WriteStderr(fmt::sprintf(MsgText(MSG_UNKNOWN_OPTION), arg));
    ShowHelp(false);
    platform::ExitProcess(kExitBadOption);
  }

  // The keyword rules in their order, then the letter rules. False for an
  // unknown option.
  bool ApplyOption(const std::wstring& arg, std::wstring_view o) {
    auto whole = [o](std::wstring_view keyword) { return EqualsNoCase(o, keyword); };
    auto prefix = [o](std::wstring_view keyword) { return StartsWithNoCase(o, keyword); };
    RunSettings& s = g_Settings;

    if (whole(L"ALLTYPES")) {
      for (SelListEntry* e = SelList; e != nullptr; e = e->pNext) SetPrefixActive(SelList, e->szKey, 1);
      return true;
    }
    if (prefix(L"WITHOUT")) return SelectCategory(o, 7, 0);
    if (prefix(L"WITH")) return SelectCategory(o, 4, 1);
    if (prefix(L"QUA-")) return ApplyQuarantine(o.substr(4));
    if (whole(L"DEL")) return s.fDelete = true;
    if (whole(L"REN")) return s.fRename = true;
    if (whole(L"INFO")) return s.fInfo = true;
    if (whole(L"DELXM")) return s.fDelete = s.fDelXm = true;
    if (whole(L"NOPACK")) return !(s.fScanPacked = false);
    if (whole(L"ALL") || whole(L"ALLFILES")) {
      s.fAllFiles = true;
      s.fDefaultSelection = s.fDefExt = false;
      return true;
    }
    if (whole(L"ALLBOOT")) {
      for (int i = 0; i < 26; ++i) s.aBootDrives[i] = g_Run.DriveTypeTable[i] == 1 || g_Run.DriveTypeTable[i] == 2;
      return true;
    }
    if (whole(L"ALLDRIVES")) return AddDrivesOfKind(0), true;
    if (whole(L"ALLHARD")) return AddDrivesOfKind(2), true;
    if (whole(L"ALLREMOTE")) return AddDrivesOfKind(4), true;
    if (whole(L"MBR")) return s.fBootCheck = s.fMbrCheck = true;
    if (whole(L"DEFEXT")) {
      s.fDefExt = true;
      s.fDefaultSelection = s.fAllFiles = false;
      return true;
    }
    if (whole(L"WUB")) return s.fWriteUnknownBoot = true;
    if (whole(L"ONCE")) return s.fOnce = true;
    if (whole(L"DMNOHEUR")) return s.fMacroNoHeur = true;
    if (whole(L"DMDEL")) return s.fMacroDelDoc = true;
    if (whole(L"DMDAS")) return s.fMacroDelAll = true;
    if (whole(L"DMSE")) return s.fMacroExitCode = true;
    if (prefix(L"IF")) {
      s.szIniFile = ValueAfter(o, 2);
      return true;
    }
    if (prefix(L"TMP")) {
      const std::wstring_view value = ValueAfter(o, 3);
      // An empty value names no directory; there is no drive root to fall back on.
      if (value.empty() || value.size() >= kMaxArgumentLength) return false;
      s.szTempDir = value;
      AppendSeparator(&s.szTempDir);
      return true;
    }
    if (whole(L"QUIET")) return s.fQuiet = true;
    if (prefix(L"LANG")) {
      s.fGerman = IsGermanLanguageValue(o.substr(4));
      return true;
    }
    if (prefix(L"HEURISTIC")) {
      const std::wstring_view value = ValueAfter(o, 9);
      if (value.size() != 1 || value[0] < L'1' || value[0] > L'3') return false;
      s.nHeuristic = value[0] - L'0';
      return true;
    }
    if (whole(L"NOCTRLC")) return !(s.fAskOnBreak = false);
    return ApplyLetter(arg, o);
  }

  bool ApplyLetter(const std::wstring& arg, std::wstring_view o) {
    RunSettings& s = g_Settings;
    const wchar_t first = o.empty() ? 0 : o[0];
    const wchar_t second = o.size() > 1 ? o[1] : 0;
    switch (AsciiUpper(first)) {
      case L'?':
      case L'H':
        ShowHelp(second == first);
        platform::ExitProcess(kExitHelpShown);
      case L'D':
        return ApplyDebug(second);
      case L'E':
        return s.fRepair = true;
      case L'N': {
        const std::wstring_view rest = o.substr(1);
        if (EqualsNoCase(rest, L"OMEM")) return !(s.fMemCheck = false);
        if (EqualsNoCase(rest, L"OBOOT")) return !(s.fBootCheck = false);
        if (EqualsNoCase(rest, L"OMBR")) return !(s.fMbrCheck = false);
        if (EqualsNoCase(rest, L"OBREAK")) return s.fIgnoreBreak = true;
        return false;
      }
      case L'P':
        return true;
      case L'Q':
        return s.fQuiet = true;
      case L'R':
        return ApplyReport(AsciiUpper(second), o);
      case L'S':
        return s.fSubDirs = true;
      case L'V':
        return s.fVerbose = true;
      case L'X': {
        s.szHomeDir = o.substr(1);
        const wchar_t last = s.szHomeDir.empty() ? 0 : s.szHomeDir.back();
        if (last != 0 && last != L'/' && last != L':') s.szHomeDir.push_back(L'/');
        return true;
      }
      case L'Z':
        s.fArchives = true;
        AddExtension(L"zip");
        return true;
      default:
        return false;
    }
  }

  bool ApplyDebug(wchar_t second) {
    RunSettings& s = g_Settings;
    switch (second) {
      case L'1': return s.fFlushReport = true;
      case L'2': return s.fAccessTest = true;
      case L'5': s.nEngineDebug |= 0x01; return true;
      case L'6': s.nEngineDebug |= 0x04; return true;
      case L'7': s.nEngineDebug |= 0x08; return true;
      case L'8': s.nEngineDebug |= 0x02; return true;
      case L'9': s.nEngineDebug |= 0x10; return true;
      case L'A': return !(s.fScanFiles = false);
      case L'B': return !(s.fScanStreams = false);
      default: return false;
    }
  }

  bool ApplyReport(wchar_t second, std::wstring_view o) {
    RunSettings& s = g_Settings;
    switch (second) {
      case L'1': case L'2': case L'3': case L'4':
        s.nReportLevel = static_cast<uint8_t>(second - L'0');
        return true;
      case L'A': s.nReportMode = 2; return true;
      case L'O': s.nReportMode = 1; return true;
      case L'S': return s.fSingleLine = true;
      case L'F':
        s.szReportFile = o.substr(2);
        if (s.nReportMode == 0) s.nReportMode = 1;
        return true;
      default: return false;
    }
  }

  // -qua-<type> <path>: the path is the next command-line argument.
  bool ApplyQuarantine(std::wstring_view type) {
    if (next_ >= args_.size()) return false;
    const std::wstring& path = args_[next_++];
    int mode;
    if (StartsWithNoCase(type, L"MOVE")) {
      mode = kQuaMove;
    } else if (StartsWithNoCase(type, L"COPY")) {
      mode = kQuaCopy;
    } else if (StartsWithNoCase(type, L"DELETE")) {
      mode = kQuaDelete;
    } else if (StartsWithNoCase(type, L"RESTORE")) {
      mode = kQuaRestore;
    } else {
      return false;
    }
    RunSettings& s = g_Settings;
    s.szQuaDir = path.substr(0, kMaxQuaDirLength);
    if (mode == kQuaRestore || mode == kQuaDelete) s.fQuaMaintain = true;
    if (!platform::PathExists(s.szQuaDir)) return false;
    if (mode == kQuaMove || mode == kQuaCopy) AppendSeparator(&s.szQuaDir);
    s.nQuaMode = mode;
    return true;
  }

  const std::vector<std::wstring>& args_;
  size_t next_ = 1;
  size_t pathArguments_ = 0;
  size_t acceptedPaths_ = 0;
};

}  // namespace

bool IsOptionArgument(std::wstring_view argument) {
  if (argument.empty()) return false;
  if (argument[0] == L'-') return true;
  if (argument[0] != L'/' || argument.size() < 2) return false;
  if (argument.find_first_of(L"/*", 1) != std::wstring_view::npos) return false;
  return !platform::PathExists(std::wstring(argument));
}

void ParseOptions(const std::vector<std::wstring>& args) { OptionParser(args).Run(); }

}  // namespace qz
