#include "driver/options.h"

#include <fmt/printf.h>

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
