#include "output/pager.h"

#include <fmt/printf.h>

#include "common/run_state.h"
#include "output/catalogue.h"
#include "output/writer.h"
#include "platform/console.h"
#include "platform/terminal.h"

namespace qz {
namespace {

constexpr int kNoPaging = -1;
constexpr int kFallbackPageHeight = 24;
// The banner's three lines are on the screen before the help begins.
constexpr int kBannerLines = 3;

}  // namespace

void QueryConsoleSize(int* width, int* height) {
  *width = 80;
  *height = 25;
  platform::QueryTerminalSize(width, height);
}

void PageText(std::wstring_view text, int height, int* counter) {
  if (height == kNoPaging) {
    platform::WriteStdout(text);
    platform::WriteStdout(L"\n");
    return;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(L"\r\n", pos);
    if (end == std::wstring_view::npos) end = text.size();
    if (++*counter >= height) {
      platform::WriteStdout(MsgText(MSG_PRESS_RETURN));
      platform::FlushStdout();
      platform::ReadStdinChar();
      *counter = 1;
    }
    platform::WriteStdout(text.substr(pos, end - pos));
    platform::WriteStdout(L"\n");
    // A line ends at CR or LF; CR LF together end one line.
    pos = end;
    if (pos < text.size()) {
      const bool crLf = text[pos] == L'\r' && pos + 1 < text.size() && text[pos + 1] == L'\n';
      pos += crLf ? 2 : 1;
    }
  }
}

void ShowHelp(bool withDebug) {
  int height = kNoPaging;
  if (g_Run.fStdoutIsConsole) {
    int width = 0;
    QueryConsoleSize(&width, &height);
    if (height < 2) {
      platform::WriteStdout(fmt::sprintf(L"cannot get console height (got %d), set to 24\r\n", height));
      height = kFallbackPageHeight;
    }
  }
  int counter = kBannerLines;
  PageText(MsgText(MSG_USAGE), height, &counter);
  if (withDebug) PageText(MsgText(MSG_USAGE_DEBUG), height, &counter);
  PageText(MsgText(MSG_USAGE_EXAMPLES), height, &counter);
}

}  // namespace qz
