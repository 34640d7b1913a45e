#include "platform/single_instance.h"

#include <unistd.h>

#include <algorithm>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

namespace velorin::platform {
namespace {

constexpr int kConnectAttempts = 5;
constexpr int kConnectPauseUs = 100 * 1000;
// The first program's answer: it is alive and has shown its window.
constexpr char kAnswer = '1';

std::string socket_name(const std::string& key) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), -1);
  std::string name = std::string("velorin-desktop-") + digest;
  g_free(digest);
  return name;
}

GSocketAddress* abstract_address(const std::string& name) {
  return g_unix_socket_address_new_with_type(name.c_str(), -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT);
}

class SocketListener final : public InstanceListener {
 public:
  explicit SocketListener(GSocketService* service) : service_(service) {
    g_signal_connect(service_, "incoming", G_CALLBACK(&SocketListener::on_incoming), this);
    g_socket_service_start(service_);
  }
  ~SocketListener() override {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }

  void on_activate(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    auto* listener = static_cast<SocketListener*>(self);
    GSocket* socket = g_socket_connection_get_socket(connection);
    GCredentials* peer = g_socket_get_credentials(socket, nullptr);
    bool ours = peer != nullptr && g_credentials_get_unix_user(peer, nullptr) == getuid();
    if (peer != nullptr) g_object_unref(peer);
    // The connection itself is the request; nothing is read from it.
    if (ours && listener->handler_) listener->handler_();
    if (ours) g_socket_send(socket, &kAnswer, 1, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }

  GSocketService* service_;
  std::function<void()> handler_;
};

enum class HandOver { answered, silent, gone };

gint64 remaining_us(gint64 deadline) { return std::max<gint64>(deadline - g_get_monotonic_time(), 0); }

// Asks the program at `name` to show its window and waits for its answer
// until `deadline` (monotonic microseconds). `pid` is the owner's process
// id as the kernel gives it for the socket, when known.
HandOver hand_over(const std::string& name, gint64 deadline, long& pid) {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* address = abstract_address(name);
    GSocketConnection* connection =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(address);
    g_object_unref(client);
    if (connection != nullptr) {
      GSocket* socket = g_socket_connection_get_socket(connection);
      if (GCredentials* owner = g_socket_get_credentials(socket, nullptr)) {
        pid = g_credentials_get_unix_pid(owner, nullptr);
        g_object_unref(owner);
      }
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
    if (remaining_us(deadline) < kConnectPauseUs) break;
    g_usleep(kConnectPauseUs);
  }
  return HandOver::gone;
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& key, std::chrono::milliseconds limit) {
  InstanceClaim claim;
  std::string name = socket_name(key);
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(limit.count()) * 1000;
  // Binding is the lock: the name is free again when its owner ends.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = abstract_address(name);
    GError* error = nullptr;
    gboolean bound = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                   G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    g_object_unref(address);
    if (bound) {
      claim.kind = InstanceClaim::Kind::first;
      claim.listener = std::make_unique<SocketListener>(service);
      return claim;
    }
    bool taken = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
    claim.error = error != nullptr ? error->message : "cannot bind the instance socket";
    g_clear_error(&error);
    g_object_unref(service);
    if (!taken) break;
    HandOver handed = hand_over(name, deadline, claim.first_pid);
    if (handed == HandOver::answered) {
      claim.kind = InstanceClaim::Kind::handed_over;
      return claim;
    }
    if (handed == HandOver::silent) {
      claim.kind = InstanceClaim::Kind::not_answering;
      return claim;
    }
    // The owner went away between the two steps: try to take the name.
  }
  claim.kind = InstanceClaim::Kind::unavailable;
  return claim;
}

}  // namespace velorin::platform
