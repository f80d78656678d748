#include "driver/options.h"

#include <fmt/printf.h>

#include <algorithm>
#include <optional>

#include "common/path_lists.h"
#include "common/run_state.h"
#include "driver/option_rules.h"
#include "driver/path_args.h"
#include "driver/response_file.h"
#include "driver/text_lines.h"
#include "output/catalogue.h"
#include "output/display_name.h"
#include "output/pager.h"
#include "output/writer.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace qz {
namespace {

class OptionParser {
 public:
  explicit OptionParser(const std::vector<std::wstring>& args) : cursor_{&args, 1} {}

  void Run() {
    while (cursor_.next < cursor_.args->size()) {
      const std::wstring& arg = (*cursor_.args)[cursor_.next++];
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
    // Standard input is read once, however often it is named.
    if (arg == kStandardInputEntry) {
      ++pathArguments_;
      ++acceptedPaths_;
      if (std::ranges::find(FileList, arg) == FileList.end()) AddFile(arg);
      return;
    }
    if (IsOptionArgument(arg)) {
      if (arg.size() > kMaxArgumentLength || !ApplyOptionRules(std::wstring_view(arg).substr(1), &cursor_)) {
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

  // A response file is read like the command line, one argument a line: an
  // option that takes the next argument takes the next line, and a line is
  // never split, so an option line with a blank in it (as "-s -z") is
  // refused whole rather than half applied, unless its value is a name.
  void ReadResponseFile(const std::wstring& name) {
    std::optional<std::wstring> waiting;  // an option that takes the next line
    // Each line is handled as it is read, so that a huge file never sits in memory.
    const bool read = ForEachResponseLine(name, [this, &name, &waiting](const std::wstring& line) {
      if (waiting) {
        ApplyWithValue(*waiting, line);
        waiting.reset();
        return;
      }
      if (line[0] == L'@') {
        platform::WriteStdout(fmt::sprintf(MsgText(MSG_RSP_INVALID_OPTION), DisplayName(name)));
        platform::WriteStdout(fmt::sprintf(MsgText(MSG_RSP_PARAMETER), DisplayName(line)));
        platform::WriteStdout(MsgText(MSG_RSP_RECURSIVE));
        platform::ExitProcess(kExitResponseRecursive);
      }
      if (IsOptionArgument(line)) {
        const OptionValue value = ValueOfOption(std::wstring_view(line).substr(1));
        if (value == OptionValue::kNextArgument) {
          waiting = line;
          return;
        }
        if (value == OptionValue::kInOption && std::ranges::any_of(line, IsTextBlank)) UnknownOption(line);
      }
      HandleArgument(line);
    });
    if (!read) {
      platform::WriteStdout(fmt::sprintf(MsgText(MSG_RSP_OPEN_FAILED), DisplayName(name)));
      platform::ExitProcess(kExitResponseOpen);
    }
    // The file ended before the option's value.
    if (waiting) UnknownOption(*waiting);
  }

  // An option of a response file with the line after it as its next argument.
  void ApplyWithValue(const std::wstring& option, const std::wstring& value) {
    const std::vector<std::wstring> next{value};
    ArgumentCursor cursor{&next, 0};
    if (option.size() > kMaxArgumentLength || !ApplyOptionRules(std::wstring_view(option).substr(1), &cursor)) {
      UnknownOption(option);
    }
  }

  [[noreturn]] void UnknownOption(const std::wstring& arg) {
    platform::WriteStderr(fmt::sprintf(MsgText(MSG_UNKNOWN_OPTION), arg));
    ShowHelp(false);
    platform::ExitProcess(kExitBadOption);
  }

  ArgumentCursor cursor_;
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
