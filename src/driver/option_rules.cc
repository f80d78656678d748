#include "driver/option_rules.h"

#include "categories/prefix_functions.h"
#include "common/boot_drives.h"
#include "common/extension_list.h"
#include "common/path_lists.h"
#include "common/run_settings.h"
#include "common/run_state.h"
#include "common/text_compare.h"
#include "driver/response_file.h"
#include "output/language.h"
#include "output/pager.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "qze/engine_records.h"

namespace qz {
namespace {

constexpr size_t kMaxQuaDirLength = 298;

// -alldrives: drives of every kind.
constexpr int kAnyDrive = kDriveNone;

// How a rule's keyword meets the option: the whole option, its beginning,
// or (for the letter rules) its first character.
enum class Match { kWhole, kPrefix, kLetter };

using ApplyFunction = bool (*)(std::wstring_view option, ArgumentCursor* cursor);

struct OptionRule {
  const wchar_t* keyword;  // for kLetter one capital letter
  Match match;
  ApplyFunction apply;
  OptionValue value = OptionValue::kInOption;
};

// The value after a keyword of `length` characters, one ':' or '=' skipped.
std::wstring_view ValueAfter(std::wstring_view option, size_t length) {
  std::wstring_view value = option.substr(length);
  if (!value.empty() && (value[0] == L':' || value[0] == L'=')) value.remove_prefix(1);
  return value;
}

void AppendSeparator(std::wstring* dir) {
  if (dir->empty() || dir->back() != L'/') dir->push_back(L'/');
}

// A rule that sets one flag of the settings.
template <bool RunSettings::*kFlag, bool kValue>
bool Set(std::wstring_view, ArgumentCursor*) {
  g_Settings.*kFlag = kValue;
  return true;
}

bool SelectAllTypes(std::wstring_view, ArgumentCursor*) {
  for (SelListEntry* e = SelList; e != nullptr; e = e->pNext) SetPrefixActive(SelList, e->szKey, 1);
  return true;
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

bool SelectWith(std::wstring_view o, ArgumentCursor*) { return SelectCategory(o, 4, 1); }
bool SelectWithout(std::wstring_view o, ArgumentCursor*) { return SelectCategory(o, 7, 0); }

// -qua-<type> <path>: the path is the next command-line argument.
bool ApplyQuarantine(std::wstring_view option, ArgumentCursor* cursor) {
  const std::wstring_view type = option.substr(4);
  if (cursor->next >= cursor->args->size()) return false;
  const std::wstring& path = (*cursor->args)[cursor->next++];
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

bool DeleteExceptMacros(std::wstring_view, ArgumentCursor*) {
  g_Settings.fDelete = g_Settings.fDelXm = true;
  return true;
}

bool AllFiles(std::wstring_view, ArgumentCursor*) {
  RunSettings& s = g_Settings;
  s.fAllFiles = true;
  s.fDefaultSelection = s.fDefExt = false;
  return true;
}

bool DefaultExtensions(std::wstring_view, ArgumentCursor*) {
  RunSettings& s = g_Settings;
  s.fDefExt = true;
  s.fDefaultSelection = s.fAllFiles = false;
  return true;
}

bool AllBootDrives(std::wstring_view, ArgumentCursor*) {
  for (int i = 0; i < kDriveLetters; ++i) {
    g_Settings.aBootDrives[i] = IsBootCheckKind(g_Run.DriveTypeTable[i]);
  }
  return true;
}

// Every present drive of the kind (kAnyDrive: of every kind) becomes a
// target, with subdirectories.
template <int kKind>
bool AddDrivesOfKind(std::wstring_view, ArgumentCursor*) {
  for (int i = 0; i < kDriveLetters; ++i) {
    if ((g_Run.dwDrivesPresent & (1u << i)) == 0) continue;
    if (kKind != kAnyDrive && g_Run.DriveTypeTable[i] != kKind) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'/', 0};
    AddTarget(root);
  }
  g_Settings.fSubDirs = true;
  return true;
}

bool MasterBootRecord(std::wstring_view, ArgumentCursor*) {
  g_Settings.fBootCheck = g_Settings.fMbrCheck = true;
  return true;
}

bool IniFile(std::wstring_view o, ArgumentCursor*) {
  g_Settings.szIniFile = ValueAfter(o, 2);
  return true;
}

bool TempDir(std::wstring_view o, ArgumentCursor*) {
  const std::wstring_view value = ValueAfter(o, 3);
  // An empty value names no directory; there is no drive root to fall back on.
  if (value.empty() || value.size() >= kMaxArgumentLength) return false;
  g_Settings.szTempDir = value;
  AppendSeparator(&g_Settings.szTempDir);
  return true;
}

bool Language(std::wstring_view o, ArgumentCursor*) {
  g_Settings.fGerman = IsGermanLanguageValue(o.substr(4));
  return true;
}

bool Heuristic(std::wstring_view o, ArgumentCursor*) {
  const std::wstring_view value = ValueAfter(o, 9);
  if (value.size() != 1 || value[0] < L'1' || value[0] > L'3') return false;
  g_Settings.nHeuristic = value[0] - L'0';
  return true;
}

// -h and -?; doubled ("-hh", "-??") adds the test and debug options.
[[noreturn]] bool Help(std::wstring_view o, ArgumentCursor*) {
  ShowHelp(o.size() > 1 && o[1] == o[0]);
  platform::ExitProcess(kExitHelpShown);
}

// -d<c>: the second character, compared exactly, decides. Characters after
// it are ignored.
bool Debug(std::wstring_view o, ArgumentCursor*) {
  RunSettings& s = g_Settings;
  switch (o.size() > 1 ? o[1] : 0) {
    case L'1': return s.fFlushReport = true;
    case L'2': return s.fAccessTest = true;
    case L'5': s.nEngineDebug |= qze::kDebugTraceFindings; return true;
    case L'6': s.nEngineDebug |= qze::kDebugReserved04; return true;
    case L'7': s.nEngineDebug |= qze::kDebugReserved08; return true;
    case L'8': s.nEngineDebug |= qze::kDebugReserved02; return true;
    case L'9': s.nEngineDebug |= qze::kDebugReserved10; return true;
    case L'A': return !(s.fScanFiles = false);
    case L'B': return !(s.fScanStreams = false);
    default: return false;
  }
}

// -r<c>: the second character, without regard to case, decides.
bool Report(std::wstring_view o, ArgumentCursor*) {
  RunSettings& s = g_Settings;
  switch (AsciiUpper(o.size() > 1 ? o[1] : 0)) {
    case L'1':
    case L'2':
    case L'3':
    case L'4': s.nReportLevel = static_cast<uint8_t>(o[1] - L'0'); return true;
    case L'A': s.nReportMode = kReportAppend; return true;
    case L'O': s.nReportMode = kReportOverwrite; return true;
    case L'S': return s.fSingleLine = true;
    default: return false;
  }
}

// -rf<filename>: the report file; overwrite unless a mode was chosen.
bool ReportFile(std::wstring_view o, ArgumentCursor*) {
  RunSettings& s = g_Settings;
  s.szReportFile = o.substr(2);
  if (s.nReportMode == kReportNone) s.nReportMode = kReportOverwrite;
  return true;
}

// -json<filename>: the machine-read report; a name is required.
bool JsonReport(std::wstring_view o, ArgumentCursor*) {
  const std::wstring_view name = ValueAfter(o, 4);
  if (name.empty()) return false;
  g_Settings.szJsonReport = name;
  return true;
}

bool Accepted(std::wstring_view, ArgumentCursor*) { return true; }

bool HomeDir(std::wstring_view o, ArgumentCursor*) {
  std::wstring& home = g_Settings.szHomeDir;
  home = o.substr(1);
  const wchar_t last = home.empty() ? 0 : home.back();
  if (last != 0 && last != L'/' && last != L':') home.push_back(L'/');
  return true;
}

bool Archives(std::wstring_view, ArgumentCursor*) {
  g_Settings.fArchives = true;
  AddExtension(L"zip");
  return true;
}

using S = RunSettings;

// The keyword rules in their order, then the letter rules. The four -no...
// words of the letter N are whole keywords among the letter rules; any
// other option that begins with N is unknown.
constexpr OptionRule kOptionRules[] = {
    {L"ALLTYPES", Match::kWhole, SelectAllTypes},
    {L"WITHOUT", Match::kPrefix, SelectWithout},
    {L"WITH", Match::kPrefix, SelectWith},
    {L"QUA-", Match::kPrefix, ApplyQuarantine, OptionValue::kNextArgument},
    {L"DEL", Match::kWhole, Set<&S::fDelete, true>},
    {L"REN", Match::kWhole, Set<&S::fRename, true>},
    {L"INFO", Match::kWhole, Set<&S::fInfo, true>},
    {L"DELXM", Match::kWhole, DeleteExceptMacros},
    {L"NOPACK", Match::kWhole, Set<&S::fScanPacked, false>},
    {L"ALL", Match::kWhole, AllFiles},
    {L"ALLFILES", Match::kWhole, AllFiles},
    {L"ALLBOOT", Match::kWhole, AllBootDrives},
    {L"ALLDRIVES", Match::kWhole, AddDrivesOfKind<kAnyDrive>},
    {L"ALLHARD", Match::kWhole, AddDrivesOfKind<kDriveHardDisk>},
    {L"ALLREMOTE", Match::kWhole, AddDrivesOfKind<kDriveNetwork>},
    {L"MBR", Match::kWhole, MasterBootRecord},
    {L"DEFEXT", Match::kWhole, DefaultExtensions},
    {L"WUB", Match::kWhole, Set<&S::fWriteUnknownBoot, true>},
    {L"ONCE", Match::kWhole, Set<&S::fOnce, true>},
    {L"DMNOHEUR", Match::kWhole, Set<&S::fMacroNoHeur, true>},
    {L"DMDEL", Match::kWhole, Set<&S::fMacroDelDoc, true>},
    {L"DMDAS", Match::kWhole, Set<&S::fMacroDelAll, true>},
    {L"DMSE", Match::kWhole, Set<&S::fMacroExitCode, true>},
    {L"IF", Match::kPrefix, IniFile, OptionValue::kText},
    {L"TMP", Match::kPrefix, TempDir, OptionValue::kText},
    {L"QUIET", Match::kWhole, Set<&S::fQuiet, true>},
    {L"LANG", Match::kPrefix, Language},
    {L"HEURISTIC", Match::kPrefix, Heuristic},
    {L"NOCTRLC", Match::kWhole, Set<&S::fAskOnBreak, false>},
    {L"JSON", Match::kPrefix, JsonReport, OptionValue::kText},

    {L"?", Match::kLetter, Help},
    {L"H", Match::kLetter, Help},
    {L"D", Match::kLetter, Debug},
    {L"E", Match::kLetter, Set<&S::fRepair, true>},
    {L"NOMEM", Match::kWhole, Set<&S::fMemCheck, false>},
    {L"NOBOOT", Match::kWhole, Set<&S::fBootCheck, false>},
    {L"NOMBR", Match::kWhole, Set<&S::fMbrCheck, false>},
    {L"NOBREAK", Match::kWhole, Set<&S::fIgnoreBreak, true>},
    {L"P", Match::kLetter, Accepted},
    {L"Q", Match::kLetter, Set<&S::fQuiet, true>},
    {L"RF", Match::kPrefix, ReportFile, OptionValue::kText},
    {L"R", Match::kLetter, Report},
    {L"S", Match::kLetter, Set<&S::fSubDirs, true>},
    {L"V", Match::kLetter, Set<&S::fVerbose, true>},
    {L"X", Match::kLetter, HomeDir, OptionValue::kText},
    {L"Z", Match::kLetter, Archives},
};

bool Matches(const OptionRule& rule, std::wstring_view option) {
  switch (rule.match) {
    case Match::kWhole: return EqualsNoCase(option, rule.keyword);
    case Match::kPrefix: return StartsWithNoCase(option, rule.keyword);
    case Match::kLetter: return !option.empty() && AsciiUpper(option[0]) == rule.keyword[0];
  }
  return false;
}

const OptionRule* FirstMatchingRule(std::wstring_view option) {
  for (const OptionRule& rule : kOptionRules) {
    if (Matches(rule, option)) return &rule;
  }
  return nullptr;
}

}  // namespace

OptionValue ValueOfOption(std::wstring_view option) {
  const OptionRule* rule = FirstMatchingRule(option);
  return rule ? rule->value : OptionValue::kInOption;
}

bool ApplyOptionRules(std::wstring_view option, ArgumentCursor* cursor) {
  const OptionRule* rule = FirstMatchingRule(option);
  return rule && rule->apply(option, cursor);
}

}  // namespace qz
