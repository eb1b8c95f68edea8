#include "core/platform/letter_case.h"

#include <locale.h>
#include <wctype.h>

namespace zephrin::core::platform {
namespace {

// The one UTF-8 locale of the C library, made once; null where the system has none.
locale_t utf8_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

char32_t lower_case_of(char32_t code_point) {
  const locale_t locale = utf8_locale();
  if (!locale) return code_point;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(code_point), locale));
}

}  // namespace zephrin::core::platform
