// <winsock2.h> before <windows.h>, which would bring the old winsock.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/sockets.h"

namespace nalvex::platform::net {

namespace {

SOCKET S(Socket s) { return static_cast<SOCKET>(s); }

// Winsock is started once, before the first socket, and left running.
void Start() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int PortOf(Socket s, int(WSAAPI* name)(SOCKET, sockaddr*, int*)) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  if (name(S(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return -1;
}

Socket Handle(SOCKET s) { return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s); }

}  // namespace

Socket ListenOnLoopback(int port, int backlog) {
  Start();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  const BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in addr = Loopback(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, backlog) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return Handle(s);
}

Socket Accept(Socket listening) { return Handle(::accept(S(listening), nullptr, nullptr)); }

Socket ConnectToLoopback(int port) {
  Start();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in addr = Loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return Handle(s);
}

Socket StartConnectToLoopback(int port) {
  Start();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  sockaddr_in addr = Loopback(port);
  ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return Handle(s);
}

int WaitReadable(const Socket* sockets, bool* ready, std::size_t count, int timeoutMs) {
  std::vector<WSAPOLLFD> p(count);
  for (std::size_t i = 0; i < count; ++i) p[i] = {S(sockets[i]), POLLRDNORM, 0};
  const int n = ::WSAPoll(p.data(), static_cast<ULONG>(count), timeoutMs);
  for (std::size_t i = 0; i < count; ++i) ready[i] = n > 0 && p[i].revents != 0;
  return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

long Send(Socket s, const void* data, std::size_t size) {
  return ::send(S(s), static_cast<const char*>(data), static_cast<int>(size), 0);
}
long Receive(Socket s, void* buffer, std::size_t size) {
  return ::recv(S(s), static_cast<char*>(buffer), static_cast<int>(size), 0);
}

bool PeerGone(Socket s) {
  // A peek without waiting: the socket is made non-blocking for the look.
  u_long on = 1, off = 0;
  ::ioctlsocket(S(s), FIONBIO, &on);
  char byte;
  const int n = ::recv(S(s), &byte, 1, MSG_PEEK);
  const int error = n < 0 ? ::WSAGetLastError() : 0;
  ::ioctlsocket(S(s), FIONBIO, &off);
  if (n == 0) return true;
  if (n < 0) return error != WSAEWOULDBLOCK && error != WSAEINTR;
  return false;
}

void ShutdownRead(Socket s) { ::shutdown(S(s), SD_RECEIVE); }
void ShutdownWrite(Socket s) { ::shutdown(S(s), SD_SEND); }
void ShutdownBoth(Socket s) { ::shutdown(S(s), SD_BOTH); }
void Close(Socket s) { ::closesocket(S(s)); }
void SetNoDelay(Socket s) {
  const BOOL one = TRUE;
  ::setsockopt(S(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void ReuseAddress(Socket s) {
  const BOOL yes = TRUE;
  ::setsockopt(S(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
}

void BlockBrokenPipeSignal() {}

int LocalPort(Socket s) { return PortOf(s, ::getsockname); }
int PeerPort(Socket s) { return PortOf(s, ::getpeername); }

bool IsListening(Socket s) {
  BOOL listening = FALSE;
  int len = sizeof listening;
  return ::getsockopt(S(s), SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &len) == 0 &&
         listening;
}

void Relisten(Socket s, int backlog) { ::listen(S(s), backlog); }

std::vector<Socket> ProcessSockets() {
  // Socket handles are kernel handle values (multiples of four); a value
  // that is no socket fails the question with WSAENOTSOCK.
  Start();
  std::vector<Socket> out;
  for (std::uintptr_t h = 4; h < (1u << 16); h += 4) {
    int type = 0;
    int len = sizeof type;
    if (::getsockopt(static_cast<SOCKET>(h), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0)
      out.push_back(static_cast<Socket>(h));
  }
  return out;
}

}  // namespace nalvex::platform::net
