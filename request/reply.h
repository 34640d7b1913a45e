#pragma once
// Wording of service answers: status lines, error details taken from reply
// bodies, JSON value texts, and URLs with their secrets masked.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace velorin::request {

struct ServiceReply;

// The standard reason phrase of a status code, or nothing.
std::optional<std::string_view> reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for codes without a phrase.
std::string status_text(long status);

// The detail a refusal body carries ("detail", else a text "message", else
// a text "error"), or the whole body as trimmed UTF-8 text: a markup page
// gives "(an unexpected page)" instead of its markup, and a text longer
// than kDetailTextLimit characters is cut there with "…".
std::string api_error_message(std::string_view body);

// A body quoted in a failure text as it is, within the same two rules.
std::string body_detail_text(std::string_view body);
inline constexpr std::size_t kDetailTextLimit = 300;

// A 2xx answer that is a web page and not the service's own (a captive
// portal's sign-in page, a proxy's notice): it declares an HTML type, or
// its body begins with "<", which no JSON does. Its text, "The service
// answered with an unexpected page (HTTP 200, text/html)"; nothing for any
// other answer. Whoever reads such an answer takes it as a failure.
std::optional<std::string> unexpected_page(const ServiceReply& reply);
inline constexpr std::string_view kUnexpectedPageText = "The service answered with an unexpected page";

// JSON that is not the shape the endpoint gives: "The service answered
// with an unexpected reply (HTTP 200, a list where an object is due)".
std::string unexpected_shape(long status, const Json& got, std::string_view due);
// "an object", "a list", "a text", "a number", "true or false", "null".
std::string_view json_kind_text(const Json& value);

// A scalar as text ("true", "42", "3", a string itself); nothing for null,
// arrays and objects.
std::optional<std::string> json_value_text(const Json& value);

// The URL text with the values of `auth_token`, `poll_token` and `token`
// query pairs replaced by "REDACTED": every URL put into an error text or
// a trace line goes through here.
std::string redact_url(std::string_view url);

// The JSON reader's description of why `text` is not JSON, with position:
// "EOF while parsing a value at line 1 column 0".
std::string json_fault_text(std::string_view text);

// 2xx: the parsed body, or "Invalid JSON from {url}: {fault}", or the
// unexpected page's text. Otherwise "{operation} failed at {url}: {status}
// {detail}".
Reply check_json_reply(const ServiceReply& reply, std::string_view operation);
// The same, and a 2xx value that is not a JSON object is unexpected.
Reply check_json_object_reply(const ServiceReply& reply, std::string_view operation);

}  // namespace velorin::request
