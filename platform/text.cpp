#include "platform/text.h"

#include <glib.h>

namespace velorin::platform {

std::string utf8_sanitize(std::string_view text) {
  if (text.empty()) return {};
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string utf8_lower(std::string_view text) {
  std::string valid = utf8_sanitize(text);
  if (valid.empty()) return {};
  gchar* lower = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

}  // namespace velorin::platform
