#pragma once
// Unicode text helpers the standard library lacks.

#include <string>
#include <string_view>

namespace velorin::platform {

// Full Unicode lower-case mapping of UTF-8 text (invalid bytes become U+FFFD).
std::string utf8_lower(std::string_view text);

// Trims Unicode White_Space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at `at` (1 for
// ASCII), or a negative number when the bytes there are ill-formed.
int utf8_sequence_length(std::string_view bytes, std::size_t at);

// Each maximal ill-formed subsequence becomes one U+FFFD, as a browser's
// decoder does, so a cut multi-byte character costs one replacement.
std::string utf8_sanitize(std::string_view bytes);

// Letters and digits in the Unicode sense: the Alphabetic property (which
// holds combining vowel signs too) or the categories Nd, Nl and No.
bool is_letter_or_digit(char32_t c);

// The code points of UTF-8 text (each ill-formed subsequence one U+FFFD),
// and one code point appended as UTF-8.
std::u32string utf8_decode(std::string_view bytes);
void utf8_append(std::string& out, char32_t c);

}  // namespace velorin::platform
