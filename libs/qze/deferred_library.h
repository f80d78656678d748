// A shared library that the engine loads at the first call of one of its
// functions instead of with itself, for the libraries most runs never need
// (archive_calls.cc, crypto_calls.cc, pcre_calls.cc, lzma_calls.cc). Each
// such function is defined in the engine by QZE_DEFERRED_CALL with the
// library's own declaration, and the version script keeps the definitions
// inside the engine. A library once loaded stays loaded for the life of the
// process.
#pragma once

#include <atomic>
#include <mutex>

namespace qze {

class DeferredLibrary {
 public:
  // `prepare`, when given, runs once right after the library is loaded; when
  // it fails the library is left unused for good (a half-prepared library is
  // never called). A load that fails is tried again at the next call.
  constexpr explicit DeferredLibrary(const char* soname, bool (*prepare)(DeferredLibrary*) = nullptr)
      : soname_(soname), prepare_(prepare) {}

  // The address of a function of the library, loading it first; nullptr
  // when the library cannot be loaded or prepared or lacks the function.
  void* Function(const char* name);
  // The same, but nullptr while the library is not loaded.
  void* LoadedFunction(const char* name);
  // The same for `prepare`, on the library being loaded.
  void* FunctionWhileLoading(const char* name);

 private:
  void* Handle();

  const char* const soname_;
  bool (*const prepare_)(DeferredLibrary*);
  std::mutex mutex_;
  std::atomic<void*> handle_ = nullptr;
  void* loading_ = nullptr;
  bool givenUp_ = false;
};

}  // namespace qze

// Defines `name` (declared by the library's header, which checks the
// signature) as a call of the library's own function, bound at the first
// call that finds it through `lookup` (Function or LoadedFunction); without
// it the call gives `failure`, the library's own result for a failure.
#define QZE_DEFERRED_FUNCTION(library, lookup, result, name, failure, parameters, arguments) \
  extern "C" result name parameters {                                                        \
    static std::atomic<void*> bound = nullptr;                                               \
    void* address = bound.load(std::memory_order_acquire);                                   \
    if (!address) {                                                                          \
      address = (library).lookup(#name);                                                     \
      bound.store(address, std::memory_order_release);                                       \
    }                                                                                        \
    const auto function = reinterpret_cast<decltype(&::name)>(address);                      \
    return function ? function arguments : failure;                                          \
  }
#define QZE_DEFERRED_CALL(library, result, name, failure, parameters, arguments) \
  QZE_DEFERRED_FUNCTION(library, Function, result, name, failure, parameters, arguments)
// A function that releases what the library made: before the library is
// loaded there is nothing to release (the argument is null), so the call
// gives `unloaded` without loading it.
#define QZE_DEFERRED_RELEASE(library, result, name, unloaded, parameters, arguments) \
  QZE_DEFERRED_FUNCTION(library, LoadedFunction, result, name, unloaded, parameters, arguments)
