// The Unicode tables of the Windows build: ICU's data, carried as tables
// (no ICU is built for mingw here, and the system's own tables lower and
// classify some text otherwise).
#include "platform/text_tables.h"

#include "platform/text.h"
#include "platform/windows/unicode_tables.h"

namespace velorin::platform {

std::string utf8_lower_with_tables(std::string_view text) { return unicode_tables::lower(utf8_sanitize(text)); }

bool is_letter_or_digit(char32_t c) { return unicode_tables::is_letter_or_digit(c); }

}  // namespace velorin::platform
