#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/sockets.h"

namespace nalvex::platform::net {

namespace {

int Fd(Socket s) { return static_cast<int>(s); }

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int PortOf(Socket s, int (*name)(int, sockaddr*, socklen_t*)) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (name(Fd(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return -1;
}

}  // namespace

Socket ListenOnLoopback(int port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr = Loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

Socket Accept(Socket listening) {
  const int fd = ::accept4(Fd(listening), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

Socket ConnectToLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in addr = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

Socket StartConnectToLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in addr = Loopback(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

int WaitReadable(const Socket* sockets, bool* ready, std::size_t count, int timeoutMs) {
  std::vector<pollfd> p(count);
  for (std::size_t i = 0; i < count; ++i) p[i] = {Fd(sockets[i]), POLLIN, 0};
  const int n = ::poll(p.data(), count, timeoutMs);
  for (std::size_t i = 0; i < count; ++i) ready[i] = n > 0 && p[i].revents != 0;
  return n < 0 ? (errno == EINTR ? 0 : -1) : (n > 0 ? 1 : 0);
}

long Send(Socket s, const void* data, std::size_t size) { return ::send(Fd(s), data, size, MSG_NOSIGNAL); }
long Receive(Socket s, void* buffer, std::size_t size) { return ::recv(Fd(s), buffer, size, 0); }

bool PeerGone(Socket s) {
  char byte;
  const ssize_t n = ::recv(Fd(s), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  return false;
}

void ShutdownRead(Socket s) { ::shutdown(Fd(s), SHUT_RD); }
void ShutdownWrite(Socket s) { ::shutdown(Fd(s), SHUT_WR); }
void ShutdownBoth(Socket s) { ::shutdown(Fd(s), SHUT_RDWR); }
void Close(Socket s) { ::close(Fd(s)); }
void SetNoDelay(Socket s) {
  const int one = 1;
  ::setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void ReuseAddress(Socket s) {
  const int yes = 1;
  ::setsockopt(Fd(s), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void BlockBrokenPipeSignal() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

int LocalPort(Socket s) { return PortOf(s, getsockname); }
int PeerPort(Socket s) { return PortOf(s, getpeername); }

bool IsListening(Socket s) {
  int listening = 0;
  socklen_t len = sizeof listening;
  return ::getsockopt(Fd(s), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening != 0;
}

void Relisten(Socket s, int backlog) { ::listen(Fd(s), backlog); }

std::vector<Socket> ProcessSockets() {
  std::vector<Socket> out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return out;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) == 0) out.push_back(fd);
  }
  closedir(dir);
  return out;
}

}  // namespace nalvex::platform::net
