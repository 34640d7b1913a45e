#pragma once
// A stand-in for the document service on 127.0.0.1 (plain HTTP or TLS with
// a CA made at test time). It answers the service's endpoints from a small
// in-memory model, logs every request, and has switches for canned answers,
// redirects, cut bodies and slow answers so tests can provoke each failure.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
// test process in a temporary folder (removed at exit).
struct TestCertificates {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};
const TestCertificates& test_certificates();

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct LoggedRequest {
  std::string method;
  std::string path;    // without query
  std::string target;  // path and raw query as sent
  std::string query;   // raw query text, "" when none
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> header(std::string_view name) const;  // name without case
  Pairs query_pairs() const;  // decoded, in order
  Pairs form_pairs() const;   // the body as a URL-encoded form
  std::optional<std::string> param(std::string_view name) const;  // first query pair of that name
  nlohmann::json json() const;  // the body parsed; discarded value when not JSON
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

class FakeService {
 public:
  enum class Scheme { Http, Https };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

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

  // Switches, matched on the exact path (query ignored). A canned answer or
  // redirect replaces the route; a delay comes before whatever answers.
  void answer(std::string path, Canned canned);
  void redirect(std::string path, int status, std::string location);
  void cut_body(std::string path);  // announces a body, sends part, closes
  void delay(std::string path, std::chrono::milliseconds pause);
  void on(std::string method, std::string path, Handler handler);  // own route
  void clear_switches();

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_to(std::string_view path) const;
  void clear_log();

  // A loopback port with nothing listening (for connection failures).
  static int unused_port();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  bool builtin_route(const std::string& method, const std::string& path, const LoggedRequest& req,
                     httplib::Response& res);

  struct User {
    std::string password;
    std::string auth_token;
    std::string user_id;
  };

  Scheme scheme_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::vector<LoggedRequest> log_;
  std::map<std::string, User> users_;
  std::map<std::string, std::string> reset_tokens_;
  std::map<std::string, Canned> canned_;
  std::map<std::string, bool> cut_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  int next_user_ = 1000;
};

}  // namespace velorin::testing
