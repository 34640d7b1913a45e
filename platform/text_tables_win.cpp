// The Unicode tables of the Windows build: the system's own (no ICU is
// built for mingw here).
#include "platform/text_tables.h"

#include "platform/text.h"

#include <windows.h>

#include "platform/wide.h"

namespace velorin::platform {

std::string utf8_lower_with_tables(std::string_view text) {
  // The invariant locale, so the user's locale (Turkish dotless i) never
  // changes a result.
  std::wstring wide = to_wide(text);
  int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                          nullptr, 0, nullptr, nullptr, 0);
  if (n <= 0) return utf8_sanitize(text);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                  nullptr, nullptr, 0);
  return from_wide(out);
}

bool is_letter_or_digit(char32_t c) {
  wchar_t units[2];
  int count = 1;
  if (c >= 0x10000 && c <= 0x10FFFF) {
    units[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    count = 2;
  } else if (c < 0xD800 || (c > 0xDFFF && c < 0x10000)) {
    units[0] = static_cast<wchar_t>(c);
  } else {
    return false;
  }
  WORD type1[2] = {0, 0};
  WORD type3[2] = {0, 0};
  if (!::GetStringTypeW(CT_CTYPE1, units, count, type1) || !::GetStringTypeW(CT_CTYPE3, units, count, type3)) {
    return false;
  }
  // C3_ALPHA holds the syllabaries and ideographs C1_ALPHA leaves out, and
  // C3_VOWELMARK the combining vowel signs that Unicode counts as letters.
  return (type1[0] & (C1_ALPHA | C1_DIGIT)) != 0 || (type3[0] & (C3_ALPHA | C3_VOWELMARK)) != 0;
}

}  // namespace velorin::platform
