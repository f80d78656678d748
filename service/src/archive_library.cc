/*
 * Binds the archive library at run time: Load opens the module, turns its entry points into
 * function pointers, then asks for the supported formats and feeds each one into the use list that
 * Open later passes along. A walk may start only after Load has returned 0, since the walk methods
 * call those pointers unchecked. The destructor gives back the list first and the module last.
 */
#include "archive_library.h"

#include "platform/library.h"
#include "platform/text_encoding.h"

namespace qz::service {
namespace {

constexpr wchar_t kArchiveFileName[] = L"QZPACK32.DLL";
// Members are written through 1 MiB, as the program writes them.
constexpr qzpack::ArchiveOpenOptions kOpenOptions = {0, 1048576};

// Nothing checks the pointer's type against the library, so each name must be paired with the
// right function type by hand. On failure *function stays as it was.
template <typename Function>
int Resolve(void* module, const char* name, Function* function, std::string* error) {
  void* address = nullptr;
  if (int err = platform::GetProcAddress(module, name, &address)) {
    *error = std::string("the archive library has no entry point ") + name + ", err=" + std::to_string(err);
    return err;
  }
  *function = reinterpret_cast<Function>(address);
  return 0;
}

}  // namespace

int ArchiveLibrary::Load(const std::wstring& directory, std::string* error) {
  const std::wstring path = directory + kArchiveFileName;
  if (int err = platform::LoadLibrary(path, &module_)) {
    *error = "cannot load " + platform::EncodeName(path) + ", err=" + std::to_string(err);
    return err;
  }
  qzpack::ArchiveInitSupportedListFunction initList = nullptr;
  qzpack::ArchiveDoneSupportedListFunction doneList = nullptr;
  qzpack::ArchiveAddElementToUseListFunction addToUse = nullptr;
  // The first missing name skips the later lookups, so *error tells of that one.
  int err = Resolve(module_, "ArchiveOpenW", &open_, error);
  if (err == 0) err = Resolve(module_, "ArchiveExtractFileW", &extract_, error);
  if (err == 0) err = Resolve(module_, "ArchiveCloseW", &close_, error);
  if (err == 0) err = Resolve(module_, "ArchiveGetTypeW", &getType_, error);
  if (err == 0) err = Resolve(module_, "ArchiveFindFirst", &findFirst_, error);
  if (err == 0) err = Resolve(module_, "ArchiveFindNext", &findNext_, error);
  if (err == 0) err = Resolve(module_, "ArchiveDoneUseList", &doneUseList_, error);
  if (err == 0) err = Resolve(module_, "ArchiveInitSupportedList", &initList, error);
  if (err == 0) err = Resolve(module_, "ArchiveDoneSupportedList", &doneList, error);
  if (err == 0) err = Resolve(module_, "ArchiveAddElementToUseList", &addToUse, error);
  if (err != 0) return err;
  qzpack::SupportedFormatEntry* list = nullptr;
  if (initList(0, &list) != 0) {
    *error = "the archive library refused its list of formats";
    return 1;
  }
  for (const qzpack::SupportedFormatEntry* format = list; format != nullptr; format = format->pNext) {
    addToUse(0, format, &useList_);
  }
  doneList(0, &list);
  return 0;
}

ArchiveLibrary::~ArchiveLibrary() {
  // Runs code inside the module, so it must come before FreeLibrary. A list that is not null
  // implies doneUseList_ was resolved, because Load fills the list after all lookups have
  // succeeded.
  if (useList_ != nullptr) doneUseList_(0, &useList_);
  if (module_ != nullptr) platform::FreeLibrary(module_);
}

void* ArchiveLibrary::Open(const std::wstring& path) const {
  uint32_t format = 0, members = 0;
  return open_(0, path.c_str(), useList_, &format, &members, &kOpenOptions);
}

}  // namespace qz::service
