#pragma once
// The request layer every service call goes through: one client per
// command invocation with one redirect policy, the hand-made redirect loop,
// and the `Auth-Token` header in its two forms.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "request/transport.h"
#include "shell/command.h"
#include "url/url.h"

namespace velorin::request {

enum class RedirectPolicy {
  Manual,         // the client follows nothing; the hand loop may
  Limited3,       // the client follows at most 3 redirects
  ClientDefault,  // the client follows at most 10 redirects
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// How much of an answer's body is read, by what the endpoint gives: an
// answer past its limit fails as too large, so a service (or something in
// its place) that sends more than the endpoint can mean never fills the
// memory. The probes read no body at all.
inline constexpr std::size_t kSmallAnswerLimit = std::size_t{1} << 20;      // a session, a record, a status
inline constexpr std::size_t kListAnswerLimit = std::size_t{16} << 20;      // one page of a list
inline constexpr std::size_t kDocumentAnswerLimit = std::size_t{32} << 20;  // a document or its feedback
inline constexpr std::size_t kDefaultAnswerLimit = std::size_t{64} << 20;   // anything else

// "1 MiB", "512 KiB", "100 bytes".
std::string byte_size_text(std::size_t bytes);

struct FormBody {
  QueryPairs fields;
};
// No body, a compact JSON body, or a URL-encoded form.
using Body = std::variant<std::monostate, Json, FormBody>;

// How the session token is put on a request.
enum class TokenForm {
  Checked,  // a token with a control byte is silently left off
  Builder,  // a token with a control byte fails the send ("builder error")
};

struct AuthToken {
  std::string value;  // sent as held, not trimmed
  TokenForm form = TokenForm::Checked;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  QueryPairs query;  // added by the query encoder when not empty
  Body body;
  std::optional<AuthToken> token;
  // Only the status counts: every hop ends at its answer head and the
  // reply's body stays empty.
  bool status_only = false;
  // Every hop's body is read up to here; past it the send fails with "The
  // service's answer is larger than the {limit} allowed for url (...)".
  std::size_t max_body = kDefaultAnswerLimit;
};

struct ServiceReply {
  url::Url url;  // the request that gave the final answer
  long status = 0;
  std::string body;
  std::vector<Header> headers;

  std::string url_text() const;  // serialised, secrets masked
};

using SendResult = std::expected<ServiceReply, std::string>;

// The control-byte test the client applies to header values: bytes 0-8,
// 10-31 and 127 fail; tab and bytes from 128 up pass.
bool header_value_ok(std::string_view value);

// The first Location value, when every byte is a tab or printable ASCII.
std::optional<std::string> usable_location(const std::vector<Header>& headers);

class Client {
 public:
  explicit Client(RedirectPolicy policy, std::shared_ptr<Transport> transport = default_transport());

  RedirectPolicy policy() const { return policy_; }

  // One request; under Limited3 and ClientDefault the client's own redirect
  // handling follows 301/302/303/307/308 answers, each with the request's
  // method and body. A request with a secret in its body or in its
  // address's query (a password, `auth_token`, `poll_token`, `token`)
  // follows none to another origin (https to http included). Errors are
  // the client's texts ("builder error", "error sending request for url
  // (...)" ...), a transport failure's followed by ": " and its cause.
  SendResult send(const Request& request);

 private:
  SendResult send_once(const url::Url& url, const Request& request, bool with_token);

  RedirectPolicy policy_;
  std::shared_ptr<Transport> transport_;
};

// The hand loop: at most 4 requests, every 3xx repeats the first request at
// the new URL. The query pairs go on every request, after the target's own
// query when it has one. A target of another origin gets no `Auth-Token`,
// and a request carrying a password or token (in its body, its query
// pairs or its address) is not re-sent there.
SendResult send_following_redirects(Client& client, const Request& request, const std::string& label);

// POST of a JSON body through the hand loop.
SendResult post_json_following_redirects(Client& client, const std::string& url, const Json& body,
                                         const std::string& label);

// One call as a command makes it: a fresh client with `policy`; Manual goes
// through the hand loop with `label`.
SendResult send_request(RedirectPolicy policy, const Request& request, const std::string& label);

// The API base with trailing "/" removed, then the endpoint path.
std::string endpoint_url(std::string_view base, std::string_view path);

}  // namespace velorin::request
