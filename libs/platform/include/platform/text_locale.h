// The character set that outside libraries use on the calling thread while
// they convert names. The program runs in the "C" locale, in which a library
// that converts stored names to "the current locale" loses every byte above
// 0x7F; under this guard the current locale is UTF-8 on this thread only.
#pragma once

namespace qz::platform {

class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale();
  ~ScopedUtf8Locale();
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  void* previous_ = nullptr;  // the thread's locale before; null when unchanged
};

}  // namespace qz::platform
