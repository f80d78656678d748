#include "platform/text_locale.h"

#include <locale.h>

namespace qz::platform {
namespace {

// Made once and kept for the process: the locale object is never freed
// while a thread may still use it.
locale_t Utf8Locale() {
  static const locale_t utf8 = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return made != static_cast<locale_t>(0) ? made : newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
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
