#include "output/progress_line.h"

#include <cwchar>

#include "common/run_settings.h"
#include "output/display_name.h"
#include "output/writer.h"
#include "platform/console.h"

namespace qz {
namespace {

constexpr wchar_t kSpinnerMarks[] = {L'-', L'\\', L'|', L'/'};
constexpr size_t kSpinnerBlankWidth = 79;
// A path this long leaves no room for a member.
constexpr size_t kSpinnerPathOnly = 77;
// The first characters of a long path kept before "/..".
constexpr size_t kSpinnerCutPath = 73;

uint16_t nSpinnerStep = 0;

}  // namespace

std::wstring ProgressLineText(std::wstring_view text) {
  std::wstring line = L"\r";
  line += text.substr(0, kProgressWidth);
  line.append(kProgressWidth + 1 - line.size(), L' ');
  line += L'\r';
  return line;
}

std::wstring SpinnerDisplayText(std::wstring_view path, const wchar_t* member) {
  if (member == nullptr) return std::wstring(path.substr(0, kSpinnerTextWidth));
  const size_t memberLength = std::wcslen(member);
  if (path.size() + memberLength < kSpinnerPathOnly) {
    std::wstring text(path);
    text += L'/';
    text += member;
    return text;
  }
  if (path.size() >= kSpinnerPathOnly) {
    return std::wstring(path.substr(0, kSpinnerCutPath)) + L"/..";
  }
  if (path.size() < kSpinnerCutPath) return std::wstring(path) + L"/..";
  return std::wstring(path);
}

std::wstring SpinnerLineText(std::wstring_view display, uint16_t step) {
  std::wstring line(kSpinnerBlankWidth, L' ');
  line += L'\r';
  line += kSpinnerMarks[step % 4];
  line += L' ';
  line += display;
  line += L'\r';
  return line;
}

void ShowProgress(std::wstring_view text) {
  platform::WriteStdout(ProgressLineText(DisplayName(text)));
  platform::FlushStdout();
}

void ShowSpinner(const wchar_t* path, const wchar_t* member) {
  if (path == nullptr || g_Settings.fQuiet) return;
  const std::wstring shownMember = member == nullptr ? L"" : DisplayName(member);
  const std::wstring display =
      SpinnerDisplayText(DisplayName(path), member == nullptr ? nullptr : shownMember.c_str());
  platform::WriteStdout(SpinnerLineText(display, nSpinnerStep));
  nSpinnerStep = (nSpinnerStep + 1) % 4;
}

}  // namespace qz
