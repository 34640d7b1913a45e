#pragma once
// A stand-in for the document service on 127.0.0.1 (plain HTTP or TLS with
// a CA made at test time). It answers the service's endpoints from a small
// in-memory model, logs every request, and has switches for canned answers,
// redirects, cut bodies and slow answers so tests can provoke each failure.
//
// The model is one JSON document ("users", "tokens", "events", ...) that
// the route files read and write; tests load it through the typed helpers,
// `merge_model`, or the control port of the `fake-service` executable.
// Route files add their routes with `route` from an installer registered by
// `register_route_file`, so every fake answers the whole service.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velorin::testing {

// A CA and a server certificate for 127.0.0.1 and localhost, made once per
// test process in a temporary folder (removed at exit); on Windows the CA
// joins the machine's trusted roots (in the tests' private Wine prefix).
// Beside them a certificate for the same names from another CA, which
// nothing trusts: a stranger's server.
struct TestCertificates {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  std::string stranger_cert_file;
  std::string stranger_key_file;
  // Faulty certificates for the same key as `cert_file`: signed by the
  // test CA but expired a day ago, signed by it for "other.example" only,
  // and one signed by its own key.
  std::string expired_cert_file;
  std::string other_name_cert_file;
  std::string self_signed_cert_file;
};
const TestCertificates& test_certificates();

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A path segment percent-decoded ("+" stays itself).
std::string decode_segment(std::string_view segment);
// A form body or query decoded, in order.
Pairs parse_form(std::string_view text);
// A JSON answer of the fake.
void reply_json(httplib::Response& res, int status, const nlohmann::json& body);

struct LoggedRequest {
  std::string method;
  std::string path;    // without query
  std::string target;  // path and raw query as sent
  std::string query;   // raw query text, "" when none
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int peer_port = 0;  // the client's port: requests on one connection share it

  std::optional<std::string> header(std::string_view name) const;  // name without case
  Pairs query_pairs() const;  // decoded, in order
  Pairs form_pairs() const;   // the body as a URL-encoded form
  std::optional<std::string> param(std::string_view name) const;  // first query pair of that name
  nlohmann::json json() const;  // the body parsed; discarded value when not JSON
  // {method, path, target, query, params: [[k, v]...], headers: {lower-case name: value}, body}
  nlohmann::json to_json() const;
};

// A fixed answer for one path.
struct Canned {
  Canned() = default;
  Canned(int status, std::string body, std::string content_type = "application/json",
         std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), body(std::move(body)), content_type(std::move(content_type)), headers(std::move(headers)) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeService;

// A socket listening on 127.0.0.1 at a free port. Connections to it complete
// in the kernel and then wait until someone accepts them, if anyone does.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int port() const { return port_; }
  // Takes the next connection, reads the client's first bytes, answers
  // them with `bytes` and closes it; false once the listener is shut.
  bool answer_next(std::string_view bytes);
  // Refuses what comes next and wakes a waiting `answer_next`.
  void shut();

 private:
  int port_ = 0;
  std::atomic<std::intptr_t> socket_;
};

// Adds a route file's routes to every fake made from then on; call it from a
// namespace-scope initialiser in the route file.
using RouteInstaller = void (*)(FakeService&);
bool register_route_file(RouteInstaller install);

class FakeService {
 public:
  // HttpsStranger: TLS with the certificate no test trusts.
  enum class Scheme { Http, Https, HttpsStranger };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // The groups captured by the route's pattern, still percent-encoded.
  using RouteHandler =
      std::function<void(const httplib::Request&, httplib::Response&, const std::vector<std::string>& groups)>;

  explicit FakeService(Scheme scheme = Scheme::Http);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  std::string base_url() const;                    // "http(s)://127.0.0.1:PORT"
  std::string url(std::string_view path) const;    // base_url() + path

  // The service's model.
  void add_user(std::string username, std::string password, std::string auth_token, std::string user_id);
  std::optional<std::string> password_of(const std::string& username) const;
  void add_reset_token(std::string token, std::string username);

  // The model document. Route code reads and writes it under the fake's
  // lock through `with_model`; its callable must not call back into the fake.
  nlohmann::json model() const;
  void merge_model(const nlohmann::json& patch);  // JSON merge patch (RFC 7386)
  template <class F>
  auto with_model(F&& f) {
    std::lock_guard lock(mutex_);
    return f(model_);
  }
  // Whether the request's `Auth-Token` is a user's token or one of "tokens".
  bool authorised(const httplib::Request& req) const;

  // Switches, matched on the exact path (query ignored). A canned answer or
  // redirect replaces the route; a delay comes before whatever answers.
  void answer(std::string path, Canned canned);
  void answer(std::string method, std::string path, Canned canned);  // only for `method`
  // Answers used one per request, in order, ahead of any other answer for
  // the method ("" for any) and path; once used up the path answers as before.
  void script(std::string method, std::string path, std::vector<Canned> answers);
  // One answer for every path that has no canned answer or script of its
  // own, in place of the routes: a captive portal, a proxy's page.
  // nullopt turns it off; so do clear_switches and reset.
  void answer_every(std::optional<Canned> canned);
  void redirect(std::string path, int status, std::string location);
  void cut_body(std::string path);  // announces a body, sends part, closes
  void delay(std::string path, std::chrono::milliseconds pause);
  // The head of the answer goes out at once, its body only after
  // `release_body` (or after a minute, so a forgotten hold cannot hang a test).
  void hold_body(std::string path);
  void release_body(std::string path);
  // Silent: every request is taken in and never answered until silence
  // ends: a hung service or proxy. Once the server's workers are all held,
  // new connections wait unserved, so a TLS peer sees no handshake either.
  // When silence ends, the held requests are answered as usual, or, with
  // `answer_held` false, stay unanswered until their clients give up (the
  // connections a lost network left behind). Ended by reset, not by
  // clear_switches.
  void set_silent(bool silent, bool answer_held = true);
  void on(std::string method, std::string path, Handler handler);  // own route, a switch
  void clear_switches();

  // A route of the service, matched on the whole raw path (ECMAScript
  // pattern); switches and `on` routes come first. Routes stay for the
  // fake's life.
  void route(std::string method, std::string pattern, RouteHandler handler);
  // Empties the model, the switches and the log; routes stay.
  void reset();

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_to(std::string_view path) const;
  void clear_log();

  // A loopback port with nothing listening (for connection failures).
  static int unused_port();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  bool builtin_route(const std::string& method, const std::string& path, const LoggedRequest& req,
                     httplib::Response& res);

  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  struct Route {
    std::string method;
    std::regex pattern;
    RouteHandler handler;
  };
  void open_gates();  // with mutex_ held
  void end_silences();  // with mutex_ held
  std::optional<Canned> next_answer(const std::string& method, const std::string& path);  // mutex_ held

  Scheme scheme_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::vector<LoggedRequest> log_;
  nlohmann::json model_ = nlohmann::json::object();
  std::map<std::pair<std::string, std::string>, Canned> canned_;  // method ("" any), path
  std::map<std::pair<std::string, std::string>, std::vector<Canned>> scripts_;
  std::optional<Canned> every_;
  std::map<std::string, bool> cut_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::map<std::string, std::shared_ptr<Gate>> holds_;
  std::shared_ptr<Gate> silence_;  // set while silent
  std::vector<std::shared_ptr<Gate>> abandoned_;  // silences whose requests stay held
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  std::vector<Route> routes_;
  std::vector<std::pair<std::intptr_t, int>> connections_;  // (socket, client port) of the connections seen
  int next_user_ = 1000;
};

}  // namespace velorin::testing
