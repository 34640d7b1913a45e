#pragma once
// One HTTP exchange through the system's own HTTP stack, for the Windows
// build (WinHTTP; the Linux build loads libcurl in request/transport.cpp
// instead). Redirects are never followed, no cookie or credential is
// added, and proxies come from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and
// NO_PROXY (names without case there). Connections are kept open and
// reused across exchanges, with TCP keep-alive on where the system offers
// it. An exchange on which no byte arrives on the wire for `stall`
// (resolve, connect and TLS handshake included) fails; each raw read the
// system makes counts, not only whole decoded pieces. Compressed answers
// are asked for and decoded where the system can. Certificates are checked
// against the system's trusted roots.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velorin::platform {

struct HttpExchangeRequest {
  std::string method;  // "GET", "POST", "DELETE"
  std::string url;     // absolute http or https URL
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  bool status_only = false;  // the body of the answer is never read
  std::chrono::milliseconds stall{120000};
  // A body longer than this is not read on: the exchange fails TooLarge.
  std::size_t max_body = static_cast<std::size_t>(-1);
};

struct HttpExchangeAnswer {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // values as raw bytes, blanks trimmed
  std::string body;
};

// Build: the request could not be formed; Send: no complete answer head;
// Decode: the head arrived but the body could not be read whole; TooLarge:
// the body went past `max_body`.
enum class HttpExchangeFailure { Build, Send, Decode, TooLarge };

// A failure and its cause in plain words ("" when none is known).
struct HttpExchangeError {
  HttpExchangeFailure kind;
  std::string cause;
  HttpExchangeError(HttpExchangeFailure k, std::string why = {}) : kind(k), cause(std::move(why)) {}  // NOLINT
};

std::expected<HttpExchangeAnswer, HttpExchangeError> system_http_exchange(const HttpExchangeRequest& request);

}  // namespace velorin::platform
