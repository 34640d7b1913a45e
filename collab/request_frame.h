#pragma once
// The frame every collaboration call runs: which API base, how the token
// travels, the hand-followed redirects with this subsystem's own texts, and
// how a final answer becomes a command result.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "request/http.h"
#include "shell/command.h"
#include "shell/config.h"

namespace velorin::collab {

// Base rules. The argument wins when given (an empty text counts as given);
// both are normalised.
std::string argument_or_settings_base(const std::optional<std::string>& api_base, const shell::DesktopConfig& cfg);
std::string settings_base(const shell::DesktopConfig& cfg);
// `base_url` as loaded, only trailing "/" removed.
std::string stored_settings_base(const shell::DesktopConfig& cfg);

// Token forms. The header set leaves a token with a control byte off
// silently; the request-header forms fail such a send with "builder error".
std::optional<request::AuthToken> header_set_token(const shell::DesktopConfig& cfg);
std::optional<request::AuthToken> request_header_token(const shell::DesktopConfig& cfg);
request::AuthToken request_header_token_always(const shell::DesktopConfig& cfg);  // "" without a token

// `id` as one percent-encoded path segment: every byte but ASCII letters,
// digits and "-._~" is encoded. An id that is exactly "." or
// ".." is refused: the URL parser reads even its encoded form as a dot
// segment, which would move the request to another endpoint.
std::expected<std::string, std::string> path_segment(std::string_view key, std::string_view id);

// Up to four requests; a 3xx with a usable Location repeats the request at
// the resolved target, and a redirected fourth request gives "Too many
// redirects". A 3xx without a usable Location is the final answer. Every
// request carries the query pairs, after a target's own query, so a target
// that already holds them gets them twice; the token never follows to
// another origin or to plain http.
request::SendResult send_following_redirects(request::Client& client, const request::Request& request);

// The token stays with the origin it was meant for, and never goes out in
// the clear: only to the same origin, over https.
bool token_may_follow(const url::Url& from, const std::optional<url::Url>& target);

// "{label}: 404 Not Found".
std::string status_failure(std::string_view label, long status);

// 2xx: the body as one JSON value ("error decoding response body" when it
// is not JSON, an empty body included, or nests deeper than 128 levels; the
// unexpected page's text when a web page answered); otherwise the label's
// failure.
Reply json_result(const request::SendResult& reply, std::string_view label);

// The same for an endpoint that answers an object holding a list under
// `list_key`: any other shape is an unexpected reply, so a pane never takes
// it for an empty list. The list is cut to its first `keep` entries: no
// page holds more than was asked for. `list_required` false lets an object
// without the key pass (it reads as no entries).
Reply json_list_result(const request::SendResult& reply, std::string_view label, std::string_view list_key,
                       std::size_t keep, bool list_required = true);

// The status of a success whose body nobody reads, unless a web page
// answered in the service's place: then that page's text.
std::expected<long, std::string> status_result(const request::SendResult& reply);

// `list` cut to its first `keep` entries.
void keep_first(Json& list, std::size_t keep);

// POST of a JSON body through the hand loop; the final status whatever it
// is (the body is never read), or the client's text / "Too many redirects",
// or the unexpected page's text when a web page answered with a success.
std::expected<std::uint16_t, std::string> send_group_request_following_redirects(
    request::Client& client, const std::string& url, const std::optional<request::AuthToken>& token,
    const Json& body);

}  // namespace velorin::collab
