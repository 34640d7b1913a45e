#pragma once
// Wording of service answers: status lines, error details taken from reply
// bodies, JSON value texts, and URLs with their secrets masked.

#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace velorin::service {

struct ServiceReply;

// The standard reason phrase of a status code, or nothing.
std::optional<std::string_view> reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for codes without a phrase.
std::string status_text(long status);

// The detail a refusal body carries ("detail", else a text "message", else
// a text "error"), or the whole body as trimmed UTF-8 text.
std::string api_error_message(std::string_view body);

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

// 2xx: the parsed body, or "Invalid JSON from {url}: {fault}". Otherwise
// "{operation} failed at {url}: {status} {detail}".
Reply check_json_reply(const ServiceReply& reply, std::string_view operation);

}  // namespace velorin::service
