#include "platform/library.h"

#include <dlfcn.h>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"

namespace qz::platform {

int LoadLibrary(const std::wstring& path, void** handle) {
  *handle = nullptr;
  // dlopen searches the library path for a name without '/': name the file itself.
  std::string bytes = EncodeName(path);
  if (bytes.find('/') == std::string::npos) bytes = "./" + bytes;
  if (!PathExists(path)) return kErrFileNotFound;
  *handle = dlopen(bytes.c_str(), RTLD_NOW | RTLD_LOCAL);
  return *handle != nullptr ? 0 : kErrBadExeFormat;
}

int LoadSystemLibrary(const char* soname, void** handle) {
  *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  return *handle != nullptr ? 0 : kErrBadExeFormat;
}

int GetProcAddress(void* handle, const char* name, void** address) {
  *address = dlsym(handle, name);
  return *address != nullptr ? 0 : kErrProcNotFound;
}

void FreeLibrary(void* handle) {
  if (handle != nullptr) dlclose(handle);
}

}  // namespace qz::platform
