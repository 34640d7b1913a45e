/*
 * Provides the peers that request tests talk to: real nginx and squid processes, a TCP server
 * whose connections are handled by a callback, and a byte relay built on that server. The process
 * wrappers pick a free loopback port, write a configuration into a scratch folder, spawn the
 * program and wait until its port accepts connections, recording the result in started_.
 * Destructors undo the work, stopping processes, joining threads and restoring environment
 * variables, so a peer lives exactly as long as its object. Threads are told to end through a stop
 * flag that they check between short polls.
 */
#include "tests/request/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Passed to posix_spawnp, so a started program sees the environment as it is at that moment,
// including what a live ScopedEnv has changed.
extern char** environ;

namespace velorin::testing {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, so a replacement that contains the placeholder
  // itself is not expanded again and cannot loop.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Squid drops root for its own user, which must be able to write there.
void hand_to_proxy_user(const std::string& path) {
  // Only root can give files away. Run as an ordinary user, the tests leave the ownership as it
  // is.
  if (::geteuid() != 0) return;
  if (passwd* p = ::getpwnam("proxy")) {
    // The iterator visits what is inside the folder but not the folder itself, which is why that
    // gets a chown of its own afterwards.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
      (void)::chown(entry.path().c_str(), p->pw_uid, p->pw_gid);
    (void)::chown(path.c_str(), p->pw_uid, p->pw_gid);
  }
}

// Returns what the command prints, without its trailing line ends, so that the text can be put
// into a configuration line. The result is empty if the pipe cannot be opened.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binding to port 0 lets the kernel choose a free port, and getsockname then reads which one it
  // was. The socket is closed before returning, so the caller's program can bind the port itself.
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velorin-peer-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer. It creates the
  // folder for its owner alone; the chmod after it lets other users in, such as the one squid
  // switches to.
  path_ = ::mkdtemp(pattern.data());
  ::chmod(path_.c_str(), 0755);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchFolder::write(const std::string& name, const std::string& text) const {
  std::ofstream(file(name), std::ios::binary) << text;
}

// A file that does not exist reads as an empty string, so callers cannot tell it from an empty
// file.
std::string ScratchFolder::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Started::Started(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers lead into the caller's strings, which outlive the spawn call. The cast is needed
  // only because posix_spawnp takes non-const pointers.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output go to /dev/null, while standard error stays inherited, so a
  // program's complaints still show up in the test output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The pid is stored only if the spawn succeeded; the destructor and running() treat a value that
  // is not positive as no process.
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

Started::~Started() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The process gets ten seconds to end after SIGTERM and is looked at every 20 ms. After that it
  // is killed and waited for without a bound, so that no child outlives the object.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool Started::running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

// The check runs at least once, even with a bound of zero, and once more after each sleep before
// time is called. The total may therefore exceed the bound by a pause and one check.
bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  while (!check()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool wait_for_port(int port, std::chrono::milliseconds bound) {
  return wait_until(
      [port] {
        // A probe is a real connection that is closed at once, so the server sees one empty
        // connection when the wait succeeds.
        int fd = connect_to(port);
        if (fd < 0) return false;
        ::close(fd);
        return true;
      },
      bound);
}

// Listens on a port chosen by the kernel and hands each accepted connection to serve on its own
// thread. The worker closes the descriptor after serve returns, so serve must not close it. The
// accept thread is started last, when the socket and the port are ready.
ScriptedServer::ScriptedServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(0);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 16);
  socklen_t size = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &size);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  // The order matters: the accept thread is joined first, so no worker can be added while the
  // workers are joined. Those joins wait for serve to return, so a callback must be able to finish
  // by itself.
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
  std::lock_guard lock(mutex_);
  for (auto& w : workers_) w.join();
}

void ScriptedServer::run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The poll wakes every 50 ms even without a connection, so that stop_ is noticed; a blocking
    // accept would hold up the destructor.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] {
      serve_(fd);
      ::close(fd);
    });
  }
}

// Each client gets its own connection to the target port, and bytes are copied both ways until a
// side closes, a write falls short or the relay stops. Only bytes delivered to the client are
// counted in to_client_.
Relay::Relay(int target) : target_(target) {
  server_ = std::make_unique<ScriptedServer>([this](int client) {
    int upstream = connect_to(target_);
    if (upstream < 0) return;
    char buffer[16384];
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0 || ::write(upstream, buffer, static_cast<std::size_t>(n)) != n) break;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        // One byte at a time while paced: the kernel's own buffers never
        // hold more than the relay has let through.
        int pace = pace_ms_;
        // With a pace of 5 ms, at most about 200 bytes a second reach the client. The pace is read
        // anew for each chunk, so changing it affects connections already open.
        ssize_t n = ::read(upstream, buffer, pace > 0 ? 1 : sizeof buffer);
        if (n <= 0) break;
        if (pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
        if (::write(client, buffer, static_cast<std::size_t>(n)) != n) break;
        to_client_ += static_cast<std::size_t>(n);
      }
    }
    ::close(upstream);
  });
}

Relay::~Relay() {
  // The flag is set before the server is destroyed, because that waits for the workers, and a
  // worker with an idle connection leaves its loop only when it sees the flag.
  stop_ = true;
  server_.reset();
}

Nginx::Nginx(const std::string& servers, const std::string& cert, const std::string& key) {
  port_ = free_loopback_port();
  tls_port_ = free_loopback_port();
  std::string body = replace_all(servers, "{port}", std::to_string(port_));
  body = replace_all(body, "{tls_port}", std::to_string(tls_port_));
  body = replace_all(body, "{cert}", cert);
  body = replace_all(body, "{key}", key);
  const std::string dir = folder_.path();
  body = replace_all(body, "{dir}", dir);
  std::string brotli = "/usr/lib/nginx/modules/ngx_http_brotli_filter_module.so";
  std::string conf;
  if (std::filesystem::exists(brotli)) conf += "load_module " + brotli + ";\n";
  // Without daemon and master process, the spawned pid is the server itself, so the signals sent
  // by Started reach it. All logs and temporary paths lie in the scratch folder, so no system
  // folders need to be writable.
  conf += "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
          "/error.log info;\nevents { worker_connections 64; }\nhttp {\n"
          "  access_log " + dir + "/access.log;\n"
          "  client_body_temp_path " + dir + "/body;\n  proxy_temp_path " + dir + "/proxy;\n"
          "  fastcgi_temp_path " + dir + "/fastcgi;\n  uwsgi_temp_path " + dir + "/uwsgi;\n"
          "  scgi_temp_path " + dir + "/scgi;\n" + body + "\n}\n";
  folder_.write("nginx.conf", conf);
  process_ = std::make_unique<Started>(std::vector<std::string>{"nginx", "-p", dir, "-c", dir + "/nginx.conf"});
  // Both ports are waited for, so the given server blocks have to listen on {port} and on
  // {tls_port}; otherwise started_ stays false.
  started_ = wait_for_port(port_) && wait_for_port(tls_port_);
}

Squid::Squid(const std::string& user, const std::string& password) {
  port_ = free_loopback_port();
  const std::string dir = folder_.path();
  std::string conf = "http_port 127.0.0.1:" + std::to_string(port_) +
                     "\npid_filename " + dir + "/squid.pid\naccess_log stdio:" + dir +
                     "/access.log\ncache_log " + dir + "/cache.log\ncache_store_log none\ncoredump_dir " + dir +
                     "\ncache deny all\nshutdown_lifetime 0 seconds\npinger_enable off\nnetdb_filename none\n"
                     "forwarded_for delete\nvia off\nstrip_query_terms off\n";
  if (!user.empty()) {
    std::string hash = run_capture("openssl passwd -apr1 '" + password + "'");
    folder_.write("passwd", user + ":" + hash + "\n");
    conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir +
            "/passwd\nauth_param basic realm test\nacl authed proxy_auth REQUIRED\nhttp_access allow authed\n";
  }
  conf += "http_access allow all\n";
  // With a user, the final rule turns into a denial. Squid takes the first rule that matches, so
  // authenticated requests are allowed by the line before it and all others are refused.
  if (!user.empty()) conf = replace_all(conf, "http_access allow all\n", "http_access deny all\n");
  folder_.write("squid.conf", conf);
  folder_.write("access.log", "");
  // Called after the configuration, password and log files are written, since only files that
  // already exist change owner.
  hand_to_proxy_user(dir);
  process_ = std::make_unique<Started>(std::vector<std::string>{"squid", "-N", "-f", dir + "/squid.conf"});
  started_ = wait_for_port(port_, std::chrono::seconds(60));
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // Whether the variable existed is kept apart from its text, so that one that was set but empty
  // comes back empty and one that was unset is removed again. A null value unsets it for the
  // lifetime of the object.
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  if (value != nullptr)
    ::setenv(name_.c_str(), value, 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace velorin::testing
