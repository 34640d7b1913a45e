/*
 * Sends requests through a Transport, follows redirects and keeps credentials on the origin they
 * were meant for. Client::send_once performs one exchange, Client::send loops over it according to
 * the redirect policy, and send_following_redirects is a second loop around Client::send for
 * replies that are still redirects. Both loops work on a copy of the request, from which the token
 * is removed once a redirect leaves the origin. Refusals with a waiting time are remembered
 * process-wide and consulted before each exchange.
 */
#include "request/http.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>


#include "request/reply.h"

namespace velorin::request {
namespace {

// Counts requests, not redirects: three redirects are followed, and a fourth one ends in an error.
constexpr int kHandLoopLimit = 4;

std::string for_url(std::string_view what, const url::Url& u) {
  return std::string(what) + " for url (" + redact_url(u.href()) + ")";
}

bool is_web_scheme(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

std::string lower(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return out;
}

// Catches a token the caller placed among the plain headers, which clearing Request::token alone
// would leave behind.
bool is_auth_header(const Header& h) { return lower(h.name) == "auth-token"; }

bool secret_name(std::string_view name) {
  return name == "password" || name == "new_password" || name == "token" || name == "auth_token" ||
         name == "poll_token";
}

bool pairs_carry_secret(const QueryPairs& pairs) {
  for (const auto& [name, value] : pairs)
    if (secret_name(name)) return true;
  return false;
}

// A body that must not follow a redirect to another origin.
bool body_carries_secret(const Body& body) {
  // For JSON only the top-level keys of an object are compared; an array or a scalar has no names
  // and counts as carrying none.
  if (const Json* json = std::get_if<Json>(&body)) {
    if (!json->is_object()) return false;
    for (const auto& [key, value] : json->items())
      if (secret_name(key)) return true;
    return false;
  }
  if (const FormBody* form = std::get_if<FormBody>(&body)) return pairs_carry_secret(form->fields);
  return false;
}

// The address's own query, as the service reads it.
bool query_carries_secret(const url::Url& u) {
  if (!u.query_ || u.query_->empty()) return false;
  std::string_view rest = *u.query_;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // A pair without "=" is taken whole as the name, because substr accepts npos as a length. In
    // "a=1&token=x" the second round yields "token" and the answer is true.
    if (secret_name(url::form_decode(pair.substr(0, pair.find('='))))) return true;
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  return false;
}

void drop_token(Request& request) {
  request.token.reset();
  std::erase_if(request.headers, is_auth_header);
}

// Extends a query the address already has: "a=1" with the pair b=2 becomes "a=1&b=2".
void add_query(url::Url& u, const QueryPairs& pairs) {
  if (pairs.empty()) return;
  std::string encoded = url::encode_query_pairs(pairs);
  if (u.query_ && !u.query_->empty())
    *u.query_ += "&" + encoded;
  else
    u.query_ = encoded;
}

// Statuses such as 300 and 304 are not followed here, while send_following_redirects treats the
// whole range 300 to 399 as redirects.
bool follows_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string refused_redirect(std::string_view label, const url::Url& from, const url::Url& target) {
  return std::string(label) + " redirect from " + redact_url(from.href()) + " to " + redact_url(target.href()) +
         " refused: credentials are not sent to another origin";
}

// A service that refuses with 429 or 503 and a Retry-After of seconds is
// not asked at that address again before the time it named (an hour at
// most): until then the client answers the same refusal itself, without a
// request, so every caller words it as it words the service's own. An
// answer that is not such a refusal ends the wait. A process-wide cache.
class RetryAfterMemory {
 public:
  static RetryAfterMemory& instance() {
    static RetryAfterMemory* memory = new RetryAfterMemory;  // never destroyed, as the transports
    return *memory;
  }

  // An expired wait is erased on lookup, so the next request goes out to the service again.
  std::optional<long> refusal(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = waits_.find(key);
    if (it == waits_.end()) return std::nullopt;
    if (Clock::now() >= it->second.until) {
      waits_.erase(it);
      return std::nullopt;
    }
    return it->second.status;
  }

  // Without a usable positive number of seconds the entry for the key is erased, which is how a
  // normal answer clears an earlier refusal.
  void note(const std::string& key, long status, const std::vector<Header>& headers) {
    std::optional<long> seconds;
    if (status == 429 || status == 503) seconds = retry_after_seconds(headers);
    std::lock_guard lock(mutex_);
    if (!seconds || *seconds <= 0) {
      waits_.erase(key);
      return;
    }
    // Expired entries are purged only when the map is full; if it is still full after that, the
    // wait is not recorded, which keeps the map at kMaxEntries.
    if (waits_.size() >= kMaxEntries) std::erase_if(waits_, [](const auto& e) { return Clock::now() >= e.second.until; });
    if (waits_.size() >= kMaxEntries) return;
    // The steady clock keeps the wait independent of changes to the system time. A Retry-After of
    // 7200 is cut to 3600 seconds.
    waits_[key] = {Clock::now() + std::chrono::seconds(std::min(*seconds, kLongestWaitSeconds)), status};
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Wait {
    Clock::time_point until;
    long status;
  };
  static constexpr long kLongestWaitSeconds = 3600;
  static constexpr std::size_t kMaxEntries = 256;

  // Delta-seconds only; an HTTP date is not read (and so not honoured).
  static std::optional<long> retry_after_seconds(const std::vector<Header>& headers) {
    for (const auto& h : headers) {
      if (!header_names_equal(h.name, "Retry-After")) continue;
      // Nine digits give at most 999999999, which fits a 32-bit long, so the sum below cannot
      // overflow.
      if (h.value.empty() || h.value.size() > 9) return std::nullopt;
      long n = 0;
      for (char c : h.value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
      }
      return n;
    }
    return std::nullopt;
  }

  std::mutex mutex_;
  std::map<std::string, Wait> waits_;
};

// The address without its query: a refusal holds for the endpoint.
std::string retry_key(const url::Url& u) {
  url::Url bare = u;
  bare.query_.reset();
  bare.fragment_.reset();
  return bare.href();
}

}  // namespace

// The first Location header decides. A control character other than tab, or a byte above 0x7E,
// makes it count as missing; an empty value is returned as it is, so callers test for that
// themselves.
std::optional<std::string> usable_location(const std::vector<Header>& headers) {
  for (const auto& h : headers) {
    if (lower(h.name) != "location") continue;
    for (unsigned char c : h.value)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    return h.value;
  }
  return std::nullopt;
}

// Refusing CR and LF keeps a value from ending its header line and starting another. Bytes from
// 0x80 up pass, since the loop reads them as unsigned.
bool header_value_ok(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

// Uses a larger unit only when it divides evenly, so the text is exact: 2097152 gives "2 MiB",
// 1536 gives "1536 bytes".
std::string byte_size_text(std::size_t bytes) {
  constexpr std::size_t kib = 1024, mib = kib * 1024;
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string ServiceReply::url_text() const { return redact_url(url.href()); }

Client::Client(RedirectPolicy policy, std::shared_ptr<Transport> transport)
    : policy_(policy), transport_(std::move(transport)) {}

// Builds the wire request, asks the retry memory, then the transport. The address comes from `u`
// alone: request.url and request.query are not read here, so the caller must have merged them
// already. An HTTP error status is still a reply; the error side holds only build and transport
// failures.
SendResult Client::send_once(const url::Url& u, const Request& request, bool with_token) {
  if (!is_web_scheme(u)) return std::unexpected(for_url("builder error", u));

  WireRequest wire;
  wire.method = request.method;
  wire.status_only = request.status_only;
  wire.max_body = request.max_body;
  url::Url target = u;
  // The fragment stays off the wire, but the reply carries `u` with its fragment intact.
  target.fragment_.reset();
  wire.url = target.href();
  for (const auto& h : request.headers) {
    if (!header_value_ok(h.value) || !header_value_ok(h.name)) return std::unexpected("builder error");
    wire.headers.push_back(h);
  }
  if (with_token && request.token) {
    bool ok = header_value_ok(request.token->value);
    // A token with characters a header cannot hold fails the request only in the Builder form; in
    // any other form the request goes out without it.
    if (!ok && request.token->form == TokenForm::Builder) return std::unexpected("builder error");
    if (ok) wire.headers.push_back({"Auth-Token", request.token->value});
  }
  if (const Json* json = std::get_if<Json>(&request.body)) {
    wire.headers.push_back({"Content-Type", "application/json"});
    wire.body = json->dump();
  } else if (const FormBody* form = std::get_if<FormBody>(&request.body)) {
    wire.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    wire.body = url::encode_query_pairs(form->fields);
  }

  const std::string key = retry_key(target);
  // Checked after the headers are validated, so a malformed request still reports its builder
  // error during a wait. The reply made here has the remembered status but an empty body and no
  // headers.
  if (std::optional<long> refused = RetryAfterMemory::instance().refusal(key)) {
    return ServiceReply{u, *refused, std::string(), {}};
  }
  WireResult result = transport_->exchange(wire);
  // Only an actual answer updates the memory; a transport failure leaves an existing wait as it
  // was.
  if (result) RetryAfterMemory::instance().note(key, result->status, result->headers);
  if (!result) {
    const std::string cause = result.error().cause.empty() ? std::string() : ": " + result.error().cause;
    switch (result.error().kind) {
      case WireFailure::Build: return std::unexpected(for_url("builder error", u));
      case WireFailure::Send: return std::unexpected(for_url("error sending request", u) + cause);
      case WireFailure::Decode: return std::unexpected(for_url("error decoding response body", u) + cause);
      case WireFailure::TooLarge:
        return std::unexpected(
            for_url("The service's answer is larger than the " + byte_size_text(request.max_body) + " allowed", u));
    }
  }
  return ServiceReply{u, result->status, std::move(result->body), std::move(result->headers)};
}

// Under the Manual policy the first reply is returned whatever its status. Otherwise the loop ends
// at the first reply that is not a followable redirect, so a redirect with a missing, unparsable
// or non-web Location comes back as an ordinary reply.
SendResult Client::send(const Request& request) {
  std::optional<url::Url> parsed = url::parse(request.url);
  if (!parsed) return std::unexpected("builder error");
  url::Url current = *parsed;
  add_query(current, request.query);

  Request hop = request;
  bool with_token = true;
  const int limit = policy_ == RedirectPolicy::Limited3 ? 3 : 10;
  int followed = 0;
  for (;;) {
    SendResult reply = send_once(current, hop, with_token);
    if (!reply || policy_ == RedirectPolicy::Manual || !follows_status(reply->status)) return reply;
    std::optional<std::string> location = usable_location(reply->headers);
    if (!location || location->empty()) return reply;
    std::optional<url::Url> target = url::parse(*location, &current);
    if (!target || !is_web_scheme(*target)) return reply;
    // Tested before the hop is counted: with Limited3, three redirects are followed and a fourth
    // is an error, after four requests in all.
    if (followed >= limit) return std::unexpected(for_url("error following redirect", current));
    ++followed;
    // Every redirect repeats the request, method and body: a write that a
    // 301, 302 or 303 moved is sent again as the write it is, as the hand
    // loop does, never as a body-less GET.
    if (!url::same_origin(current, *target)) {
      // Neither the flag nor the token is restored later, so a chain that returns to the first
      // origin continues without credentials.
      with_token = false;
      drop_token(hop);
      // A secret in the address (the session token of load_session, the
      // sign-in poll's token) stays on its origin as a body's does: the
      // target keeps the query, and https to http is another origin too.
      if (body_carries_secret(hop.body) || query_carries_secret(current)) {
        return std::unexpected(for_url("error following redirect", current) +
                               ": credentials are not sent to another origin (" + redact_url(target->href()) + ")");
      }
    }
    // The target's own query replaces the old one; the request's query pairs were merged once
    // before the loop and are not added again.
    current = *target;
  }
}

// Meant for a client that hands redirects back, as the Manual policy does; with another policy the
// client has already followed those it can. A redirect without a usable Location is an error here,
// whereas Client::send returns it as a reply.
SendResult send_following_redirects(Client& client, const Request& request, const std::string& label) {
  Request hop = request;
  for (int count = 1;; ++count) {
    SendResult reply = client.send(hop);
    if (!reply) return reply;
    if (reply->status < 300 || reply->status > 399) return reply;

    std::optional<std::string> location = usable_location(reply->headers);
    if (!location || location->empty()) {
      return std::unexpected(label + " redirect (" + status_text(reply->status) + ") from " + reply->url_text() +
                             " with no Location header");
    }
    // The query pairs stay in `hop` and are appended to the target's own
    // query, if it has one, on every request of the loop.
    std::optional<url::Url> target = url::parse(*location, &reply->url);
    // The target is resolved against the address that answered, so a relative Location works. If
    // that fails the raw text is kept, and the next send parses it again and answers "builder
    // error" if it fails there too.
    hop.url = target ? target->href() : *location;

    if (count >= kHandLoopLimit) return std::unexpected(label + " failed: too many redirects");
    if (target && !url::same_origin(reply->url, *target)) {
      drop_token(hop);
      // A secret can sit in the body, in the pairs that would be appended to the target, or in the
      // address just answered. The token has been dropped by now, but these cannot be removed
      // without changing the request, so the redirect is refused.
      if (body_carries_secret(hop.body) || pairs_carry_secret(hop.query) || query_carries_secret(reply->url))
        return std::unexpected(refused_redirect(label, reply->url, *target));
    }
  }
}

SendResult post_json_following_redirects(Client& client, const std::string& url, const Json& body,
                                         const std::string& label) {
  Request request;
  request.method = Method::Post;
  request.url = url;
  request.body = body;
  return send_following_redirects(client, request, label);
}

// Manual goes through the hand loop and the other policies through the client's own, so `label`
// appears only in errors of the Manual path.
SendResult send_request(RedirectPolicy policy, const Request& request, const std::string& label) {
  Client client(policy);
  if (policy == RedirectPolicy::Manual) return send_following_redirects(client, request, label);
  return client.send(request);
}

std::string endpoint_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

}  // namespace velorin::request
