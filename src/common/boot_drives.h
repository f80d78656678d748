// Drive letters of path arguments select boot record checks. There are no
// drive letters here (every drive kind is 0), so these rules mark nothing,
// but they keep their place in the path handling.
#pragma once

#include <string_view>

namespace qz {

// Drive kinds whose boot records may be checked: floppy (1) and hard disk (2).
bool IsBootCheckKind(unsigned char kind);
// "X:..." of a path argument: marks X when its kind allows a boot check.
void MarkBootDriveOfPath(std::wstring_view path);
// "X:..." of a target: X's flag becomes on or off by its kind.
void SetBootDriveOfPath(std::wstring_view path);

}  // namespace qz
