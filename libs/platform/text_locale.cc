#include "platform/text_locale.h"

#include <locale.h>

namespace qz::platform {
namespace {

// Made once and freed when the code that holds it goes (the process ends
// or the library that links the platform is unloaded).
class Utf8LocaleHolder {
 public:
  Utf8LocaleHolder() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (utf8_ == static_cast<locale_t>(0)) utf8_ = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
  }
  ~Utf8LocaleHolder() {
    if (utf8_ != static_cast<locale_t>(0)) freelocale(utf8_);
  }
  Utf8LocaleHolder(const Utf8LocaleHolder&) = delete;
  Utf8LocaleHolder& operator=(const Utf8LocaleHolder&) = delete;
  locale_t get() const { return utf8_; }

 private:
  locale_t utf8_;
};

locale_t Utf8Locale() {
  static const Utf8LocaleHolder holder;
  return holder.get();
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
