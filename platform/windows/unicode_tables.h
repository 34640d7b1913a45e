#pragma once
// ICU's answers without ICU, for the Windows build: the system's own
// tables lower and classify some text otherwise (Wine's more so), so the
// two builds would name group folders and filter files differently. The
// data comes from the build machine's ICU (make_unicode_tables.cpp).

#include <string>
#include <string_view>

namespace velorin::platform::unicode_tables {

// The Alphabetic property, or the categories Nd, Nl and No.
bool is_letter_or_digit(char32_t c);

// Full lower case of valid UTF-8 as ICU's root locale does it: the simple
// mappings, U+0130 as "i" and a combining dot, and a final capital sigma
// as U+03C2.
std::string lower(std::string_view valid_utf8);

}  // namespace velorin::platform::unicode_tables
