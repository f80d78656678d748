/*
 * Loads a library when one of its functions is first asked for and looks functions up by name,
 * giving null while there is no library.
 */
#include "deferred_library.h"

#include "platform/library.h"

namespace qze {

void* DeferredLibrary::Handle() {
  if (void* handle = handle_.load(std::memory_order_acquire)) return handle;
  std::lock_guard<std::mutex> lock(mutex_);
  if (void* handle = handle_.load(std::memory_order_relaxed)) return handle;
  // A failed preparation is final, whereas a failed load is tried again at the next call.
  if (givenUp_) return nullptr;
  void* handle = nullptr;
  if (qz::platform::LoadSystemLibrary(soname_, &handle) != 0) return nullptr;
  // Lets prepare_ look up functions without Handle(), which would lock the held mutex again.
  loading_ = handle;
  const bool prepared = !prepare_ || prepare_(this);
  loading_ = nullptr;
  if (!prepared) {
    givenUp_ = true;
    return nullptr;
  }
  // Stored only after preparation, so the check before the lock never returns an unprepared
  // library.
  handle_.store(handle, std::memory_order_release);
  return handle;
}

void* DeferredLibrary::Function(const char* name) {
  void* handle = Handle();
  void* address = nullptr;
  if (handle) qz::platform::GetProcAddress(handle, name, &address);
  return address;
}

void* DeferredLibrary::LoadedFunction(const char* name) {
  void* handle = handle_.load(std::memory_order_acquire);
  void* address = nullptr;
  if (handle) qz::platform::GetProcAddress(handle, name, &address);
  return address;
}

void* DeferredLibrary::FunctionWhileLoading(const char* name) {
  void* address = nullptr;
  if (loading_) qz::platform::GetProcAddress(loading_, name, &address);
  return address;
}

}  // namespace qze
