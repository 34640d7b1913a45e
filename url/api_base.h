#pragma once
// The service's API base: its built-in value and the one normal form every
// stored base, credential-store key and request URL is built from.

#include <string>
#include <string_view>

namespace velorin::url {

// "https://" + the service's application host + "/api" (build settings).
const std::string& builtin_api_base();
// The web application: "https://" + the application host.
const std::string& web_app_base();

// Trimmed, https (a scheme in any case counts as one), the service's bare and www hosts moved to its app host,
// no user name or password, no trailing "/"; "" for a blank base. Never
// fails, and applying it to its own result changes nothing.
std::string normalize_api_base(std::string_view raw);

// Whether normalize_api_base turns this typed address from http into https
// (a connection error then says so).
bool api_base_made_https(std::string_view raw);

}  // namespace velorin::url
