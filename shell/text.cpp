/*
 * Strips white space from both ends of UTF-8 text and returns a view into the caller's bytes,
 * valid only while they live. Both scans decode whole code points; a stray or cut-off sequence
 * counts as text and stops them.
 */
#include "shell/text.h"

#include <cstdint>

namespace velorin {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at text[i]; 0xFFFFFFFF for a bad sequence.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) { len = 1; return b; }
  int extra = (b >= 0xF0) ? 3 : (b >= 0xE0) ? 2 : (b >= 0xC0) ? 1 : -1;
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
    len = 1;
    return 0xFFFFFFFF;
  }
  // The shift keeps the lead byte's payload bits: for C2 A0, extra is 1, 0xC2 & 0x1F is 2, and (2
  // << 6) | 0x20 gives 0xA0.
  char32_t c = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  len = static_cast<std::size_t>(extra) + 1;
  return c;
}

// Start of the code point that ends just before `end`.
std::size_t start_before(std::string_view text, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = start_before(text, end);
    std::size_t len = 1;
    // The decoded length must reach exactly to `end`; otherwise the bytes stepped over are not one
    // code point and stay.
    if (start + len > end || !is_white_space(decode_at(text, start, len)) || start + len != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace velorin
