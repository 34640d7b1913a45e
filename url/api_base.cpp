#include "url/api_base.h"

#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "url/url.h"

namespace velorin::url {
namespace {

void strip_trailing_slashes(std::string& s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A user name and password in front of the host ("https://ann:secret@host")
// never become part of a base: a base is stored, is the credential store's
// key, goes to the agent's command line and into trace lines. The user part
// ends at the last "@" before the host ends, as the URL parser reads it;
// tabs and line breaks, which the parser drops, are passed over here too.
void strip_user_part(std::string& s) {
  std::string seen;  // `s` without tabs and line breaks
  std::vector<std::size_t> at_in_s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\t' || s[i] == '\n' || s[i] == '\r') continue;
    seen.push_back(s[i]);
    at_in_s.push_back(i);
  }
  std::size_t marker = seen.find("://");
  if (marker == std::string::npos || marker == 0) return;
  for (std::size_t i = 0; i < marker; ++i)
    if (!is_scheme_char(seen[i], i == 0)) return;
  std::size_t start = marker + 3;
  std::size_t end = seen.find_first_of("/?#\\", start);
  if (end == std::string::npos) end = seen.size();
  std::size_t at = end > start ? seen.rfind('@', end - 1) : std::string::npos;
  if (at == std::string::npos || at < start) return;
  s.erase(at_in_s[start], at_in_s[at] + 1 - at_in_s[start]);
}

// "http://" or "https://" in front, in any case, as schemes compare.
bool starts_with_scheme(std::string_view text, std::string_view scheme) {
  if (text.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

bool has_web_scheme(std::string_view text) {
  return starts_with_scheme(text, "http://") || starts_with_scheme(text, "https://");
}

}  // namespace

bool api_base_made_https(std::string_view raw) {
  std::string text(platform::trim_unicode(raw));
  return starts_with_scheme(text, "http://");
}

const std::string& builtin_api_base() {
  // One literal, joined by the compiler (GCC 12 warns, wrongly, on the
  // concatenation of std::string temporaries here).
  static const std::string base = "https://" VELORIN_SERVICE_APP_HOST "/api";
  return base;
}

const std::string& web_app_base() {
  static const std::string base = "https://" VELORIN_SERVICE_APP_HOST;
  return base;
}

std::string normalize_api_base(std::string_view raw) {
  std::string text(platform::trim_unicode(raw));
  strip_trailing_slashes(text);
  if (text.empty()) return text;

  // Before a scheme is put in front (the text's own, in any case, then
  // becomes part of the path) and after.
  strip_user_part(text);
  if (!has_web_scheme(text)) {
    std::size_t pairs = 0;
    while (text.compare(pairs, 2, "//") == 0) pairs += 2;
    text = "https://" + text.substr(pairs);
  }
  strip_user_part(text);

  auto parsed = url::parse(text);
  if (!parsed) return text;
  // What the parser still reads as a user part (past tabs or line breaks
  // it drops) goes too.
  parsed->username_.clear();
  parsed->password_.clear();
  if (parsed->scheme() != "https") parsed->set_scheme("https");
  std::string host = parsed->host();
  if (host == VELORIN_SERVICE_DOMAIN || host == VELORIN_SERVICE_WWW_HOST) {
    parsed->set_host(VELORIN_SERVICE_APP_HOST);
  }
  std::string out = parsed->href();
  strip_trailing_slashes(out);
  return out;
}

}  // namespace velorin::url
