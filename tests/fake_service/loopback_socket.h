#pragma once
// The few socket calls the fake makes itself, beside what cpp-httplib does:
// finding and shutting its own accepted connections, and bare loopback
// listeners for peers that are not HTTP. A handle is a descriptor here and
// a SOCKET on Windows.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velorin::testing::sockets {

using Handle = std::intptr_t;
inline constexpr Handle kNone = -1;

// The port at this end or at the peer's end of a TCP socket, or -1.
int local_port(Handle s);
int peer_port(Handle s);
// The client closed its side, or the connection broke.
bool peer_gone(Handle s);
// Both directions; the owner still closes the socket.
void shut_down(Handle s);
// This process's accepted connection between the two ports, or kNone.
Handle find_connection(int local_port, int peer_port);
// Ends an accepted connection that its server waits on for the client's
// next request, so that the server's worker sees the close at once.
void end_connection(Handle accepted);

// A socket listening on 127.0.0.1 at a free port (written to `port`).
Handle listen_loopback(int backlog, int& port);
// The next connection; kNone once the listener is stopped.
Handle accept_connection(Handle listener);
// Wakes a waiting accept for good; answers the handle left to close.
// Windows wakes it only by closing the socket, and then answers kNone.
Handle stop_listening(Handle listener);
// Bytes read (0 at the end), or -1.
std::ptrdiff_t receive_some(Handle s, char* buffer, std::size_t capacity);
void send_all(Handle s, std::string_view bytes);
void close(Handle s);

}  // namespace velorin::testing::sockets
