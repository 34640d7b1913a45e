#pragma once
// One HTTP exchange on the wire: a request goes out, one answer comes back.
// Redirects are never followed here; the client above decides about them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::request {

enum class Method { Get, Post, Delete };

const char* method_name(Method m);
// Header names compare without ASCII case, as HTTP has them.
bool header_names_equal(std::string_view a, std::string_view b);

struct Header {
  std::string name;
  std::string value;
};

struct WireRequest {
  Method method = Method::Get;
  std::string url;  // absolute http or https URL, without fragment
  std::vector<Header> headers;
  std::optional<std::string> body;  // content type travels in `headers`
  // End the exchange once the final (non-1xx) answer head is in: the body
  // is never read, so a peer that stalls it cannot hold the caller.
  bool status_only = false;
  // A body longer than this is not read on: the exchange fails TooLarge,
  // so an answer past what its endpoint can hold never fills the memory.
  std::size_t max_body = static_cast<std::size_t>(-1);
};

struct WireReply {
  long status = 0;
  std::vector<Header> headers;  // values as raw bytes, outer blanks trimmed
  std::string body;

  // The first header of that name (compared without case), if any.
  const Header* find(std::string_view name) const;
};

// Why an exchange failed, in the terms of the client's texts.
enum class WireFailure {
  Build,   // the request could not be formed at all
  Send,    // no complete answer head: resolve, connect, TLS, early close
  Decode,  // the head arrived but the body could not be read whole
  TooLarge,  // the body went past the request's max_body
};

// A failure and its cause in plain words ("the proxy asks for a password
// (407)", "the server's certificate has expired"); the cause is "" when
// none is known, and never holds a secret.
struct WireError {
  WireFailure kind;
  std::string cause;
  WireError(WireFailure k, std::string why = {}) : kind(k), cause(std::move(why)) {}  // NOLINT: from a bare kind
  friend bool operator==(const WireError& e, WireFailure k) { return e.kind == k; }
};

using WireResult = std::expected<WireReply, WireError>;

class Transport {
 public:
  virtual ~Transport() = default;
  virtual WireResult exchange(const WireRequest& request) = 0;
};

// An exchange on whose connection no byte arrives (and none is taken in
// by the peer) for this long, connect and TLS handshake included, fails.
// The bytes are counted on the wire, as the socket has them, not as
// decoded body or whole header lines: a TLS record or a header line that
// trickles in over minutes is progress. It is a rule for connections that
// carry nothing (a peer that accepts and never answers, a sleeping
// laptop's dead link), not a limit on work: a slow transfer that keeps
// moving is never cut.
inline constexpr std::chrono::seconds kStallLimit{120};

// The stall limit in force: kStallLimit, unless shortened for a test, by
// set_stall_limit_for_tests or by the run's own rule (use_run_stall_limit)
// for the end-to-end tests.
std::chrono::milliseconds stall_limit();
// The run's rule, handed in once at start: RunSwitches::test_stall, which
// only VELORIN_TEST_STALL_MS under VELORIN_AUTOMATION=1 sets.
void use_run_stall_limit(std::optional<std::chrono::milliseconds> limit);
// Tests only; nullopt goes back to the rule above.
void set_stall_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

// libcurl. Exchanges of every transport with the same `ca_file` setting
// share a process-wide cache of easy handles, so open connections are
// reused from one client to the next, and one store of trusted roots read
// once for the setting; each
// exchange holds a handle of its own, so exchanges on different threads run
// at the same time. Certificates are checked against the system's CA store
// plus the bundle of CURL_CA_BUNDLE, the file of SSL_CERT_FILE and the
// folder of SSL_CERT_DIR when set (as curl and OpenSSL honour them), or
// against `ca_file` alone when one is given (tests only).
// Proxies come from proxy_environment(). Answers may come compressed in
// any coding libcurl decodes (it sends Accept-Encoding) and are handed on
// decoded. Every connection has TCP keep-alive on, and every exchange the
// stall rule above; a stalled exchange fails as Send before its answer head
// and as Decode after it. Each failure carries its cause.
std::shared_ptr<Transport> make_curl_transport(std::optional<std::string> ca_file = std::nullopt);

// The proxy settings of the environment as the transport uses them, read
// as Linux programs and curl read them: each of https_proxy, http_proxy,
// all_proxy and no_proxy in lower case first, then in upper case (the
// Linux form of Windows' case-insensitive names). Blank values count as
// unset.
struct ProxyEnvironment {
  struct Setting {
    const char* lower;
    const char* upper;
    std::optional<std::string> value;
  };
  Setting https{"https_proxy", "HTTPS_PROXY", std::nullopt};
  Setting http{"http_proxy", "HTTP_PROXY", std::nullopt};
  Setting all{"all_proxy", "ALL_PROXY", std::nullopt};
  Setting no_proxy{"no_proxy", "NO_PROXY", std::nullopt};
};
ProxyEnvironment proxy_environment();

// The no_proxy list as libcurl reads it, for a request to `host` (without
// brackets) on `port`: "*.corp.example" becomes ".corp.example" (the
// domain and its hosts), "[::1]" becomes "::1", and "host:port" entries
// count only for that port.
std::string no_proxy_for(std::string_view list, std::uint16_t port);

// The transport every client of the commands uses.
std::shared_ptr<Transport> default_transport();

// Tests only: trust this CA bundle in every transport made by
// default_transport() from now on (nullopt: back to the system roots).
void set_test_ca_file(std::optional<std::string> path);

}  // namespace velorin::request
