#pragma once
// Pieces both sign-in ways share: the POST of a JSON body through the hand
// loop with its reply check, and storing a session in the settings.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace velorin::service {

// POST of one JSON body to an endpoint of the base through the hand loop of
// a fresh Manual client, then the reply check with the command's operation
// text ("{operation} failed at {url}: {status} {detail}"); a success must
// be JSON of at most kSmallAnswerLimit bytes, and an object unless
// `Shape::AnyValue` (an endpoint whose reply is any JSON value).
enum class Shape { Object, AnyValue };
Reply post_and_check(const std::string& base, const char* path, const Json& body, const std::string& label,
                     const char* operation, Shape shape = Shape::Object);

// A connection error ("error sending request for url (...)...") of a call
// whose typed base normalize_api_base moved from http to https ends with
// " (the address was changed to https)": a server that speaks plain HTTP
// on that port fails, and the user sees why.
Reply with_https_note(std::string_view typed_base, Reply reply);

// A session the service hands out is short: a token or user id longer
// than this is refused, never stored (it would go out with every request).
inline constexpr std::size_t kSessionTextLimit = 4096;

// Stores base URL and token; the user id only when one is given, else the
// stored one stays. A token or user id past kSessionTextLimit bytes fails
// with a text that says so and stores nothing; otherwise the error is
// save_config's.
Reply store_session(const std::string& base, const std::string& token, const std::optional<std::string>& user_id);

}  // namespace velorin::service
