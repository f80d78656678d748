// Replacing a file by another in one step: whoever opens the name sees either
// the old content or the new, never a mixture (a repair's cleaned file, a
// freshly written definition file).
#pragma once

#include <string>

#include "platform/errors.h"

namespace qz::platform {

// Renames `from` to `to`, replacing `to` when it exists; `from` takes the
// permission bits of the file it replaces. Returns 0, kErrNotSameDevice when
// the two lie on different file systems (nothing is changed then), or
// another system error number.
int ReplaceFile(const std::wstring& from, const std::wstring& to);

}  // namespace qz::platform
