#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <optional>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include "platform/files.h"

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kConnectAttempts = 5;
constexpr int kConnectPauseUs = 100 * 1000;
// The first program's answer: it is alive and has shown its window.
constexpr char kAnswer = '1';
// How long the first program waits for a later launch's token line.
constexpr gint64 kTokenWaitUs = 500 * 1000;

struct LockPlace {
  fs::path lock;
  fs::path socket;
};

// Why `dir` cannot hold the lock: another user could place or replace
// entries in it. Reading it does them no good: the lock file is 0600 and
// the socket takes no connection they could make without write access.
std::optional<std::string> open_to_others(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return os_error_text(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other users";
  return std::nullopt;
}

bool fits_socket_address(const fs::path& path) { return path.native().size() < sizeof(sockaddr_un::sun_path); }

std::expected<LockPlace, std::string> lock_place(const fs::path& data_folder) {
  // The runtime folder only when it is ours as its standard asks; any
  // other could be another user's.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && !open_to_others(runtime)) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data_folder.c_str(), -1);
    std::string stem = "velorin-desktop-" + std::string(digest, 32);
    g_free(digest);
    LockPlace place{fs::path(runtime) / (stem + ".lock"), fs::path(runtime) / (stem + ".sock")};
    if (fits_socket_address(place.socket)) return place;
  }
  if (auto made = create_dirs(data_folder, 0700); !made) return std::unexpected(made.error());
  if (auto why = open_to_others(data_folder)) return std::unexpected("the data folder is " + *why);
  LockPlace place{data_folder / kInstanceEntries[0], data_folder / kInstanceEntries[1]};
  if (!fits_socket_address(place.socket)) return std::unexpected("the data folder's path is too long for a socket");
  return place;
}

// The lock file, ours alone; closed on exec so an agent that outlives us
// does not keep holding it.
std::expected<int, std::string> open_lock_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected("the lock file is not ours");
  }
  return fd;
}

bool peer_is_us(GSocket* socket, long* pid) {
  GCredentials* peer = g_socket_get_credentials(socket, nullptr);
  if (peer == nullptr) return false;
  bool ours = g_credentials_get_unix_user(peer, nullptr) == ::geteuid();
  if (pid != nullptr) *pid = g_credentials_get_unix_pid(peer, nullptr);
  g_object_unref(peer);
  return ours;
}

gint64 remaining_us(gint64 deadline) { return std::max<gint64>(deadline - g_get_monotonic_time(), 0); }

class SocketListener final : public InstanceListener {
 public:
  SocketListener(GSocketService* service, int lock_fd, fs::path socket)
      : service_(service), lock_fd_(lock_fd), socket_(std::move(socket)) {
    g_signal_connect(service_, "incoming", G_CALLBACK(&SocketListener::on_incoming), this);
    g_socket_service_start(service_);
  }
  ~SocketListener() override {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    // The socket goes while the lock is still held; the lock file stays, so
    // every launch locks the same file.
    ::unlink(socket_.c_str());
    ::close(lock_fd_);
  }

  void on_activate(std::function<void()> handler) override {
    on_activate_with_token([handler = std::move(handler)](const std::string&) { handler(); });
  }
  void on_activate_with_token(std::function<void(const std::string&)> handler) override {
    handler_ = std::move(handler);
  }

 private:
  // The later launch's line: its activation token, or nothing, then a
  // newline. Read within kTokenWaitUs; whatever is not a token reads as none.
  static std::string read_token(GSocket* socket) {
    std::string line;
    const gint64 deadline = g_get_monotonic_time() + kTokenWaitUs;
    while (line.size() <= kActivationTokenLimit && line.find('\n') == std::string::npos) {
      if (!g_socket_condition_timed_wait(socket, G_IO_IN, remaining_us(deadline), nullptr, nullptr)) break;
      char chunk[128];
      gssize got = g_socket_receive(socket, chunk, sizeof chunk, nullptr, nullptr);
      if (got <= 0) break;
      line.append(chunk, static_cast<std::size_t>(got));
    }
    std::size_t end = line.find('\n');
    if (end == std::string::npos) return {};
    line.resize(end);
    return valid_activation_token(line) ? line : std::string();
  }

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    auto* listener = static_cast<SocketListener*>(self);
    GSocket* socket = g_socket_connection_get_socket(connection);
    bool ours = peer_is_us(socket, nullptr);
    // The connection is the request; it carries the launch's token.
    std::string token = ours ? read_token(socket) : std::string();
    if (ours && listener->handler_) listener->handler_(token);
    if (ours) g_socket_send(socket, &kAnswer, 1, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }

  GSocketService* service_;
  int lock_fd_;
  fs::path socket_;
  std::function<void(const std::string&)> handler_;
};

enum class HandOver { answered, silent, gone, foreign };

// Asks the program listening at `path` to show its window and waits for
// its answer until `deadline` (monotonic microseconds). `pid` is the
// owner's process id as the kernel gives it for the socket.
HandOver hand_over(const fs::path& path, gint64 deadline, long& pid) {
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  g_object_unref(address);
  g_object_unref(client);
  if (connection == nullptr) return HandOver::gone;
  GSocket* socket = g_socket_connection_get_socket(connection);
  long owner = 0;
  if (!peer_is_us(socket, &owner)) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    return HandOver::foreign;
  }
  pid = owner;
  // The launch's activation token, for the first program to take the
  // focus with; a line either way.
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  if (token == nullptr || !valid_activation_token(token)) token = std::getenv("DESKTOP_STARTUP_ID");
  std::string line = token != nullptr && valid_activation_token(token) ? std::string(token) + "\n" : std::string("\n");
  (void)g_socket_send(socket, line.data(), line.size(), nullptr, nullptr);
  char answer = 0;
  gssize got = 0;
  // A hung owner's kernel still takes the connection; only its loop answers.
  if (g_socket_condition_timed_wait(socket, G_IO_IN, remaining_us(deadline), nullptr, nullptr)) {
    got = g_socket_receive(socket, &answer, 1, nullptr, nullptr);
  }
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  return got == 1 && answer == kAnswer ? HandOver::answered : HandOver::silent;
}

InstanceClaim unavailable(std::string error) {
  InstanceClaim claim;
  claim.kind = InstanceClaim::Kind::unavailable;
  claim.error = std::move(error);
  return claim;
}

// With the lock held: a socket left by a run that was killed is dead, and
// no live program can be bound there.
InstanceClaim listen_at(const fs::path& path, int lock_fd) {
  ::unlink(path.c_str());
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GError* error = nullptr;
  gboolean bound = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                 G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!bound) {
    std::string text = error != nullptr ? error->message : "cannot bind the instance socket";
    g_clear_error(&error);
    g_object_unref(service);
    ::close(lock_fd);
    return unavailable(text);
  }
  InstanceClaim claim;
  claim.kind = InstanceClaim::Kind::first;
  claim.listener = std::make_unique<SocketListener>(service, lock_fd, path);
  return claim;
}

}  // namespace

InstanceClaim claim_single_instance(const fs::path& data_folder, std::chrono::milliseconds limit) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(limit.count()) * 1000;
  auto place = lock_place(data_folder);
  if (!place) return unavailable(place.error());
  auto lock_fd = open_lock_file(place->lock);
  if (!lock_fd) return unavailable(lock_fd.error());

  InstanceClaim claim;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (::flock(*lock_fd, LOCK_EX | LOCK_NB) == 0) return listen_at(place->socket, *lock_fd);
    if (errno != EWOULDBLOCK) {
      std::string text = os_error_text(errno);
      ::close(*lock_fd);
      return unavailable(text);
    }
    HandOver handed = hand_over(place->socket, deadline, claim.first_pid);
    if (handed == HandOver::answered || handed == HandOver::silent) {
      ::close(*lock_fd);
      claim.kind = handed == HandOver::answered ? InstanceClaim::Kind::handed_over : InstanceClaim::Kind::not_answering;
      return claim;
    }
    if (handed == HandOver::foreign) {
      ::close(*lock_fd);
      return unavailable("the instance socket belongs to another user");
    }
    // The holder has not opened its socket yet, or has just ended.
    if (remaining_us(deadline) < kConnectPauseUs) break;
    g_usleep(kConnectPauseUs);
  }
  ::close(*lock_fd);
  claim.kind = InstanceClaim::Kind::not_answering;  // it holds the lock but never listened
  return claim;
}

}  // namespace velorin::platform
