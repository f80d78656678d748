// The program's identity as the banner and the report file show it.
#pragma once

#include <string>

namespace qz {

inline constexpr wchar_t kProgramVersion[] = L"7.6.0.59";
inline constexpr wchar_t kCopyrightLine[] = L"Copyright (C) 1994-2008 Norquel Software. All rights reserved.";

// "Norquel/Win32-Console Version 7.6.0.59, (<build date>, <build time>)".
std::wstring BannerLine();

}  // namespace qz
