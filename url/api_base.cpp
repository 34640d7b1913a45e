#include "url/api_base.h"

#include <cstdint>

#include "platform/text.h"
#include "url/url.h"

namespace velorin {
namespace {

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

std::string normalize_api_base(std::string_view raw) {
  std::string text(platform::trim_unicode(raw));
  strip_trailing_slashes(text);
  if (text.empty()) return text;

  if (!text.starts_with("http://") && !text.starts_with("https://")) {
    std::size_t pairs = 0;
    while (text.compare(pairs, 2, "//") == 0) pairs += 2;
    text = "https://" + text.substr(pairs);
  }

  auto parsed = url::parse(text);
  if (!parsed) return text;
  if (parsed->scheme() != "https") parsed->set_scheme("https");
  std::string host = parsed->host();
  if (host == VELORIN_SERVICE_DOMAIN || host == VELORIN_SERVICE_WWW_HOST) {
    parsed->set_host(VELORIN_SERVICE_APP_HOST);
  }
  std::string out = parsed->href();
  strip_trailing_slashes(out);
  return out;
}

}  // namespace velorin
