#include <winsock2.h>
#include <ws2tcpip.h>

#include "tools/server_sockets.h"

namespace nalvex::sample::sockets {
namespace {

// Windows lists no process's sockets; a SOCKET is a kernel handle, and
// handle values are small multiples of 4, so the candidates are tried in
// turn (a handle that is no socket fails getsockname at once). The sample
// directory holds a few dozen handles; this bound leaves ample room.
constexpr Socket kHighestHandle = 16384;

int SocketPort(SOCKET s, bool peer) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  auto* a = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? getpeername(s, a, &len) : getsockname(s, a, &len)) != 0) return -1;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return -1;
}

template <typename Each>
void ForEachSocket(int localPort, Each each) {
  for (Socket h = 4; h <= kHighestHandle; h += 4) {
    const auto s = static_cast<SOCKET>(h);
    if (SocketPort(s, false) == localPort) each(s);
  }
}

}  // namespace

std::vector<Socket> ServerConnections(int localPort, int peerPort) {
  std::vector<Socket> found;
  ForEachSocket(localPort, [&](SOCKET s) {
    const int peer = SocketPort(s, true);
    if (peer < 0 || (peerPort >= 0 && peer != peerPort)) return;
    found.push_back(static_cast<Socket>(s));
  });
  return found;
}

void RaiseBacklog(int localPort) {
  ForEachSocket(localPort, [](SOCKET s) {
    BOOL listening = FALSE;
    int len = sizeof listening;
    if (getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &len) == 0 && listening)
      listen(s, SOMAXCONN);
  });
}

bool PeerGone(Socket socket) {
  const auto s = static_cast<SOCKET>(socket);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval now{0, 0};
  const int ready = select(0, &readable, nullptr, nullptr, &now);
  if (ready < 0) return true;
  if (ready == 0) return false;  // nothing to read: the peer is still there
  char byte;
  const int n = recv(s, &byte, 1, MSG_PEEK);
  if (n == 0) return true;
  return n < 0 && WSAGetLastError() != WSAEWOULDBLOCK && WSAGetLastError() != WSAEINTR;
}

void Shutdown(Socket s) { shutdown(static_cast<SOCKET>(s), SD_BOTH); }

void ReuseAddress(Socket s) {
  // Windows' SO_REUSEADDR would let another server take a bound port; the
  // exclusive bind is what the POSIX option means here.
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
}

// Windows raises no signal for a write to a closed socket.
void KeepWritesFromEndingTheProcess() {}

}  // namespace nalvex::sample::sockets
