#include "tests/fake_service/loopback_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#endif

namespace velorin::testing::sockets {
namespace {

#ifdef _WIN32
using Native = SOCKET;
using Length = int;
constexpr int kShutBoth = SD_BOTH;
#else
using Native = int;
using Length = socklen_t;
constexpr int kShutBoth = SHUT_RDWR;
#endif

Native native(Handle s) { return static_cast<Native>(s); }

int port_of(Handle s, bool peer) {
  sockaddr_in addr{};
  Length len = sizeof addr;
  auto* a = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(native(s), a, &len) : ::getsockname(native(s), a, &len)) != 0 ||
      addr.sin_family != AF_INET) {
    return -1;
  }
  return ntohs(addr.sin_port);
}

bool joins(Handle s, int local, int peer) { return port_of(s, false) == local && port_of(s, true) == peer; }

}  // namespace

int local_port(Handle s) { return port_of(s, false); }
int peer_port(Handle s) { return port_of(s, true); }
void shut_down(Handle s) { ::shutdown(native(s), kShutBoth); }

#ifdef _WIN32

bool peer_gone(Handle s) {
  WSAPOLLFD p{native(s), POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLHUP | POLLERR)) != 0) return true;
  // Readable with nothing to read: the peer's end of the stream.
  char byte;
  return (p.revents & POLLRDNORM) != 0 && ::recv(native(s), &byte, 1, MSG_PEEK) == 0;
}

// Windows lists no process's sockets, but its handles are small multiples
// of four given out lowest first, so a bounded walk over them finds ours.
Handle find_connection(int local, int peer) {
  for (std::uintptr_t h = 4; h < (1u << 16); h += 4)
    if (joins(static_cast<Handle>(h), local, peer)) return static_cast<Handle>(h);
  return kNone;
}

void close(Handle s) { ::closesocket(native(s)); }

// A wait for readability does not end when the waited-on socket is shut
// down here, only when the peer closes. The client is in this process too
// (the test's own transport), so its end is shut down instead: the server
// reads the close as from any client, and the client drops the connection
// as one its server closed.
void end_connection(Handle accepted) {
  int local = local_port(accepted), peer = peer_port(accepted);
  Handle client = local > 0 && peer > 0 ? find_connection(peer, local) : kNone;
  shut_down(client != kNone ? client : accepted);
}

Handle stop_listening(Handle listener) {
  close(listener);
  return kNone;
}

#else

bool peer_gone(Handle s) {
  pollfd p{native(s), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Handle find_connection(int local, int peer) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    char* end = nullptr;
    long fd = std::strtol(entry.path().filename().c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || fd < 3) continue;
    if (joins(fd, local, peer)) return fd;
  }
  return kNone;
}

void close(Handle s) { ::close(native(s)); }

void end_connection(Handle accepted) { shut_down(accepted); }

Handle stop_listening(Handle listener) {
  shut_down(listener);
  return listener;
}

#endif

Handle listen_loopback(int backlog, int& port) {
  Native s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(s, backlog);
  port = port_of(static_cast<Handle>(s), false);
  return static_cast<Handle>(s);
}

Handle accept_connection(Handle listener) {
  Native c = ::accept(native(listener), nullptr, nullptr);
#ifdef _WIN32
  return c == INVALID_SOCKET ? kNone : static_cast<Handle>(c);
#else
  return c < 0 ? kNone : static_cast<Handle>(c);
#endif
}

std::ptrdiff_t receive_some(Handle s, char* buffer, std::size_t capacity) {
  return ::recv(native(s), buffer, static_cast<int>(capacity), 0);
}

void send_all(Handle s, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::send(native(s), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace velorin::testing::sockets
