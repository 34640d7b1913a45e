/*
 * Turns address text into one https base without trailing slashes, and supplies the built-in base
 * and web address. normalize_api_base trims the text, adds a scheme when there is none, parses it,
 * and then corrects scheme and host on the parsed URL. Trimming works on UTF-8 code points, with
 * small helpers that measure and decode one sequence at a time.
 */
#include "service/base/api_base.h"

#include <cstdint>

#include "service/base/url.h"

namespace velorin {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence starting with `lead`; 1 for a stray byte so
// malformed text is still walked byte by byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// `pos + len` must not pass the end of `s`, as nothing is checked here. The bytes E3 80 80 give
// 0x3 << 12, which is U+3000.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t len) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  switch (len) {
    case 2: return char32_t((byte(0) & 0x1F) << 6 | (byte(1) & 0x3F));
    case 3: return char32_t((byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F));
    case 4:
      return char32_t((byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F));
    default: return byte(0);
  }
}

void strip_trailing_slashes(std::string& s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}

}  // namespace

const std::string& builtin_api_base() {
  static const std::string base = std::string("https://") + VELORIN_SERVICE_APP_HOST + "/api";
  return base;
}

const std::string& web_app_base() {
  static const std::string base = std::string("https://") + VELORIN_SERVICE_APP_HOST;
  return base;
}

std::string_view trim_white_space(std::string_view text) {
  // Leading: walk forward code point by code point.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(text[begin]));
    if (begin + len > text.size() || !is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // Trailing: find the start of the last code point by skipping continuation bytes.
  std::size_t end = text.size();
  while (end > begin) {
    // For a text ending in E3 80 80, `start` steps back over two continuation bytes to E3; the
    // length 3 matches what that lead byte announces, so the ideographic space is cut.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t len = end - start;
    if (sequence_length(static_cast<unsigned char>(text[start])) != len ||
        !is_white_space(decode_at(text, start, len))) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string normalize_api_base(std::string_view raw) {
  std::string text(trim_white_space(raw));
  strip_trailing_slashes(text);
  if (text.empty()) return text;

  if (!text.starts_with("http://") && !text.starts_with("https://")) {
    std::size_t pairs = 0;
    while (text.compare(pairs, 2, "//") == 0) pairs += 2;
    text = "https://" + text.substr(pairs);
  }

  auto parsed = url::parse(text);
  // Text that does not parse goes back as it stands, so a non-empty result is no proof of a valid
  // URL.
  if (!parsed) return text;
  if (parsed->scheme() != "https") parsed->set_scheme("https");
  std::string host = parsed->host();
  if (host == VELORIN_SERVICE_DOMAIN || host == VELORIN_SERVICE_WWW_HOST) {
    parsed->set_host(VELORIN_SERVICE_APP_HOST);
  }
  std::string out = parsed->href();
  // Stripped a second time because URL serialization writes an empty path as "/", which would
  // bring a trailing slash back.
  strip_trailing_slashes(out);
  return out;
}

}  // namespace velorin
