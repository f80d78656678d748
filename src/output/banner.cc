#include "output/banner.h"

namespace qz {

std::wstring BannerLine() {
  std::wstring line = L"Norquel/Win32-Console Version ";
  line += kProgramVersion;
  line += L", (" __DATE__ ", " __TIME__ ")";
  return line;
}

}  // namespace qz
