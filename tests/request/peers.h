#pragma once
// Real network peers for the request layer's tests, each started by the
// test on 127.0.0.1 with a private configuration in a scratch folder and
// ended with it: nginx (Debian's package), squid (likewise), a TCP relay
// whose pace the test sets, and a server that runs a script on each
// connection. Linux only.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velorin::testing {

// A port free on 127.0.0.1 at the time of asking.
int free_loopback_port();

// A scratch folder, removed with what it holds.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;  // "" when missing

 private:
  std::string path_;
};

// A program started with its arguments, ended (SIGTERM, then SIGKILL) on
// destruction.
class Started {
 public:
  Started(const std::vector<std::string>& argv);
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  bool running() const;

 private:
  int pid_ = -1;
};

// Waits until 127.0.0.1:port takes connections; false after the bound.
bool wait_for_port(int port, std::chrono::milliseconds bound = std::chrono::seconds(30));
// Waits until `check` holds; false after the bound.
bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds bound = std::chrono::seconds(30));

// A TCP listener on 127.0.0.1 that hands each accepted connection to
// `serve` on a thread of its own; the socket is closed after it.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(int fd)> serve);
  ~ScriptedServer();
  int port() const { return port_; }

 private:
  void run();
  std::function<void(int fd)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

// Forwards 127.0.0.1:port() to 127.0.0.1:target, both ways. While a pace
// is set, what the target sends goes on to the client one byte per pace.
class Relay {
 public:
  explicit Relay(int target);
  ~Relay();
  int port() const { return server_->port(); }
  void set_pace(std::chrono::milliseconds pace) { pace_ms_ = static_cast<int>(pace.count()); }
  std::size_t bytes_to_client() const { return to_client_; }

 private:
  int target_;
  std::atomic<int> pace_ms_{0};
  std::atomic<std::size_t> to_client_{0};
  std::atomic<bool> stop_{false};
  std::unique_ptr<ScriptedServer> server_;
};

// nginx with the `server` blocks given (each may use {port}, {tls_port},
// {cert}, {key}, and {dir} for its own files, logs among them), in front of
// whatever they name; listens on 127.0.0.1.
class Nginx {
 public:
  Nginx(const std::string& servers, const std::string& cert, const std::string& key);
  int port() const { return port_; }          // plain HTTP
  int tls_port() const { return tls_port_; }  // HTTPS, HTTP/2
  std::string access_log() const { return folder_.read("access.log"); }
  std::string error_log() const { return folder_.read("error.log"); }
  std::string file(const std::string& name) const { return folder_.read(name); }
  bool started() const { return started_; }

 private:
  ScratchFolder folder_;
  int port_ = 0;
  int tls_port_ = 0;
  std::unique_ptr<Started> process_;
  bool started_ = false;
};

// squid as a forward proxy on 127.0.0.1: open, or asking for `user` and
// `password` (basic).
class Squid {
 public:
  explicit Squid(const std::string& user = "", const std::string& password = "");
  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string access_log() const { return folder_.read("access.log"); }
  bool started() const { return started_; }

 private:
  ScratchFolder folder_;
  int port_ = 0;
  std::unique_ptr<Started> process_;
  bool started_ = false;
};

// Sets (or, given nullptr, unsets) an environment variable for a scope,
// giving back what it was.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);  // nullptr unsets
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace velorin::testing
