// The Unicode tables of the Linux build: ICU's root locale.
#include "platform/text_tables.h"

#include "platform/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

namespace velorin::platform {

std::string utf8_lower_with_tables(std::string_view text) {
  std::string valid = utf8_sanitize(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(valid.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                            nullptr, status);
  return U_SUCCESS(status) ? out : valid;
}

// ICU: GLib's letter test lacks Other_Alphabetic, so Devanagari vowel
// signs would not count as letters.
bool is_letter_or_digit(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto category = static_cast<UCharCategory>(u_charType(cp));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace velorin::platform
