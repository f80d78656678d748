#include "platform/text_locale.h"

#include <locale.h>

#ifdef QZ_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

namespace qz::platform {
namespace {

// Made once and kept for the process: the locale object is never freed
// while a thread may still use it.
locale_t Utf8Locale() {
  static const locale_t utf8 = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (made == static_cast<locale_t>(0)) made = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
#ifdef QZ_SANITIZED
    // Kept on purpose, also when a library that holds this copy of the
    // layer is unloaded and the last pointer to it goes.
    if (made != static_cast<locale_t>(0)) __lsan_ignore_object(made);
#endif
    return made;
  }();
  return utf8;
}

}  // namespace

ScopedUtf8Locale::ScopedUtf8Locale() {
  const locale_t utf8 = Utf8Locale();
  if (utf8 != static_cast<locale_t>(0)) previous_ = uselocale(utf8);
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
  if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace qz::platform
