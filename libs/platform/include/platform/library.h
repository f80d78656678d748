// Shared libraries loaded at run time. Error numbers follow the program's
// numbering: 2 the file does not exist, 193 it exists but is not a loadable
// library, 127 the entry point is missing.
#pragma once

#include <string>

namespace qz::platform {

// Loads the library at exactly this path (no search). 0 or an error number.
int LoadLibrary(const std::wstring& path, void** handle);
// Loads a library of the system by its soname, found as the dynamic loader
// finds a library a program needs. 0 or kErrBadExeFormat.
int LoadSystemLibrary(const char* soname, void** handle);
// Looks up an exported symbol. 0 or kErrProcNotFound.
int GetProcAddress(void* handle, const char* name, void** address);
void FreeLibrary(void* handle);

}  // namespace qz::platform
