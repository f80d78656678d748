#include "platform/text_locale.h"

#include <locale.h>

namespace qz::platform {
namespace {

// Made once and kept while the code that uses it is loaded: freed when the
// process ends or the library holding this code is unloaded, when no guard
// can be alive any more.
class Utf8LocaleHandle {
 public:
  Utf8LocaleHandle() {
    handle_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (handle_ == static_cast<locale_t>(0)) handle_ = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
  }
  ~Utf8LocaleHandle() {
    if (handle_ != static_cast<locale_t>(0)) freelocale(handle_);
  }
  Utf8LocaleHandle(const Utf8LocaleHandle&) = delete;
  Utf8LocaleHandle& operator=(const Utf8LocaleHandle&) = delete;
  locale_t get() const { return handle_; }

 private:
  locale_t handle_;
};

locale_t Utf8Locale() {
  static const Utf8LocaleHandle utf8;
  return utf8.get();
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
