/*
 * Takes a collaboration call from base URL and token to a finished result. Callers choose a base
 * and a token form from the desktop settings, build a request and pass it to
 * send_following_redirects, which walks redirects by hand so that the token can be dropped between
 * hops. The final answer then goes to one of the result functions, which look at the transport
 * error first and read the body last, so the caller gets the earliest cause of a failure. No state
 * is kept between calls.
 */
#include "collab/request_frame.h"

#include "request/reply.h"
#include "shell/json_text.h"
#include "url/api_base.h"
#include "url/url.h"

namespace velorin::collab {
namespace {

// Counts requests, not redirects: the first request plus three followed redirects.
constexpr int kRequestLimit = 4;

}  // namespace

// An empty `target` stands for a Location that could not be parsed; it gives false, so the token
// is dropped in that case too.
bool token_may_follow(const url::Url& from, const std::optional<url::Url>& target) {
  return target && url::same_origin(from, *target) && target->scheme() == "https";
}

std::string argument_or_settings_base(const std::optional<std::string>& api_base, const shell::DesktopConfig& cfg) {
  return url::normalize_api_base(api_base ? *api_base : cfg.base_url);
}

std::string settings_base(const shell::DesktopConfig& cfg) { return url::normalize_api_base(cfg.base_url); }

std::string stored_settings_base(const shell::DesktopConfig& cfg) {
  // ends_with is false on an empty text, so a base made only of slashes ends up empty and pop_back
  // never runs on an empty string.
  std::string base = cfg.base_url;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::optional<request::AuthToken> header_set_token(const shell::DesktopConfig& cfg) {
  if (!cfg.auth_token) return std::nullopt;
  return request::AuthToken{*cfg.auth_token, request::TokenForm::Checked};
}

std::optional<request::AuthToken> request_header_token(const shell::DesktopConfig& cfg) {
  if (!cfg.auth_token) return std::nullopt;
  return request::AuthToken{*cfg.auth_token, request::TokenForm::Builder};
}

// The result is not optional: a missing token becomes an AuthToken with empty text, which the
// caller cannot tell from a configured empty one.
request::AuthToken request_header_token_always(const shell::DesktopConfig& cfg) {
  return request::AuthToken{cfg.auth_token.value_or(""), request::TokenForm::Builder};
}

// `key` serves only to name the id in the refusal. The id "a/b c" becomes "a%2Fb%20c".
std::expected<std::string, std::string> path_segment(std::string_view key, std::string_view id) {
  if (id == "." || id == "..") {
    return std::unexpected(std::string(key) + " \"" + std::string(id) + "\" cannot be used as a path segment");
  }
  // Everything but the unreserved characters is encoded, so no byte of the
  // id can reach the service as a delimiter (";" or "=" included).
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: as a negative char, a byte of 0x80 or above would make `c >> 4` a
  // negative index into `hex`. "é" in UTF-8 is C3 A9 and comes out as "%C3%A9".
  for (unsigned char c : id) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

request::SendResult send_following_redirects(request::Client& client, const request::Request& request) {
  // A working copy keeps the caller's request intact; method, body and query pairs in it are
  // repeated on every hop, so a redirected POST stays a POST.
  request::Request hop = request;
  for (int count = 1;; ++count) {
    request::SendResult reply = client.send(hop);
    if (!reply) return reply;
    if (reply->status < 300 || reply->status > 399) return reply;
    std::optional<std::string> location = request::usable_location(reply->headers);
    if (!location) return reply;
    // Tested after the answer has come in: at count 4 the fourth request has been sent, and its
    // redirect is reported instead of followed.
    if (count >= kRequestLimit) return std::unexpected("Too many redirects");

    // An unresolvable target is requested as written; the client then
    // refuses it with its own "builder error". The query pairs stay in
    // `hop`: every request carries them, after the target's own query.
    std::optional<url::Url> target = url::parse(*location, &reply->url);
    hop.url = target ? target->href() : *location;
    // `hop` keeps this change for the rest of the loop, so a token dropped once stays off even if
    // a later redirect leads back to the first origin.
    if (!token_may_follow(reply->url, target)) hop.token.reset();
  }
}

std::string status_failure(std::string_view label, long status) {
  return std::string(label) + ": " + request::status_text(status);
}

// The order of the checks decides the message: a 404 that carries a web page is reported by its
// status, since the page check runs only for a 2xx.
Reply json_result(const request::SendResult& reply, std::string_view label) {
  if (!reply) return fail(reply.error());
  if (reply->status < 200 || reply->status > 299) return fail(status_failure(label, reply->status));
  if (auto page = request::unexpected_page(*reply)) return fail(*page);
  Json value = shell::parse_json_text(reply->body);
  if (value.is_discarded()) return fail("error decoding response body");
  return value;
}

namespace {

// A list answer read with its list built up to `keep` entries only: the
// entries past them are read over and never built, so an answer of
// 100,000 entries costs the memory of the page it is cut to. Within the
// rules of parse_json_text (no NUL byte, nothing nested deeper than
// kMaxJsonDepth); a discarded value when the text breaks them or is no JSON.
Json parse_cut_list(std::string_view text, std::string_view list_key, std::size_t keep) {
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  // These two flags and `count` carry what the parser callback has seen from one event to the
  // next.
  bool next = false;    // the member just keyed is the list
  bool inside = false;  // within the list's own array
  std::size_t count = 0;
  bool too_deep = false;
  // The parser reports each start event with the depth of the enclosing container: the top object
  // starts at depth 0, its keys and their values come at depth 1, and the entries of a list under
  // such a key at depth 2.
  auto cut = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (depth >= shell::kMaxJsonDepth - 1) {
      too_deep = true;
      return false;
    }
    if (depth == 1) {
      if (event == Event::key) {
        // Only keys of the top object get here, so a member of the same name deeper in the
        // document is not taken for the list.
        next = parsed.is_string() && parsed.get_ref<const std::string&>() == list_key;
        return true;
      }
      if (event == Event::array_start) inside = next;
      if (event == Event::array_end) inside = false;
      // Counting starts afresh with the array, so a repeated list key gets its own full allowance
      // of `keep` entries.
      if (event == Event::array_start) count = 0;
      next = false;
      return true;
    }
    // An entry is counted once, at its start or as a plain value; its end event must not count.
    // With `keep` 2, entries see counts 0, 1 and 2, and the third is refused.
    if (depth == 2 && inside && (event == Event::object_start || event == Event::array_start || event == Event::value))
      return count++ < keep;
    return true;
  };
  // The last argument turns exceptions off, so broken text comes back as a discarded value.
  Json value = Json::parse(text.begin(), text.end(), cut, false);
  // Returning false from the callback drops only the part at hand and the parse may still succeed,
  // so the flag is needed to refuse the whole text.
  if (too_deep) return Json(Json::value_t::discarded);
  return value;
}

}  // namespace

void keep_first(Json& list, std::size_t keep) {
  // A value that is no array, or is short enough already, is left as it is.
  if (list.is_array() && list.size() > keep) list.erase(list.begin() + static_cast<std::ptrdiff_t>(keep), list.end());
}

Reply json_list_result(const request::SendResult& reply, std::string_view label, std::string_view list_key,
                       std::size_t keep, bool list_required) {
  if (!reply) return fail(reply.error());
  if (reply->status < 200 || reply->status > 299) return fail(status_failure(label, reply->status));
  if (auto page = request::unexpected_page(*reply)) return fail(*page);
  Reply value = parse_cut_list(reply->body, list_key, keep);
  if (value->is_discarded()) return fail("error decoding response body");
  const std::string due = "an object with a list under \"" + std::string(list_key) + "\"";
  if (!value->is_object()) return fail(request::unexpected_shape(reply->status, *value, due));
  auto list = value->find(list_key);
  // `list_required` excuses only an absent key. A key that is present with null or another
  // non-list value fails below in either case.
  if (list == value->end()) {
    if (list_required) return fail(request::unexpected_shape(reply->status, *value, due));
    return value;
  }
  if (!list->is_array()) {
    return fail("The service answered with an unexpected reply (HTTP " + std::to_string(reply->status) + ", " +
                std::string(request::json_kind_text(*list)) + " under \"" + std::string(list_key) +
                "\" where a list is due)");
  }
  keep_first(*list, keep);
  return value;
}

// An error status such as 404 is returned as a value, so the caller has to judge it.
std::expected<long, std::string> status_result(const request::SendResult& reply) {
  if (!reply) return std::unexpected(reply.error());
  if (auto page = request::unexpected_page(*reply)) return std::unexpected(*page);
  return reply->status;
}

std::expected<std::uint16_t, std::string> send_group_request_following_redirects(
    request::Client& client, const std::string& url, const std::optional<request::AuthToken>& token,
    const Json& body) {
  request::Request request;
  request.method = request::Method::Post;
  request.url = url;
  request.body = body;
  request.token = token;
  request.max_body = request::kSmallAnswerLimit;
  auto status = status_result(send_following_redirects(client, request));
  if (!status) return std::unexpected(status.error());
  return static_cast<std::uint16_t>(*status);
}

}  // namespace velorin::collab
