/*
 * Finds a server's sockets by walking the process's own descriptor table in /proc/self/fd and
 * asking the kernel about each entry. The connection search and the backlog change both go through
 * that walk and compare local ports; the other socket functions act on the one socket they are
 * given. Nothing is cached between calls, so each search looks at the descriptors afresh.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

#include "tools/server_sockets.h"

namespace nalvex::sample::sockets {
namespace {

// The port of a socket's own end (getsockname) or its peer's (getpeername),
// or -1.
int SocketPort(int fd, int (*name)(int, sockaddr*, socklen_t*)) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // Also fails for descriptors that are not sockets, such as files and pipes; the -1 then keeps
  // them from matching a real port.
  if (name(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return -1;
}
int LocalPort(int fd) { return SocketPort(fd, getsockname); }
int PeerPort(int fd) { return SocketPort(fd, getpeername); }

// Calls each(fd) for every open descriptor of the process.
template <typename Each>
void ForEachDescriptor(Each each) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which strtol cannot convert, and the descriptor the walk itself opened.
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    each(static_cast<int>(fd));
  }
  closedir(dir);
}

}  // namespace

std::vector<Socket> ServerConnections(int localPort, int peerPort) {
  std::vector<Socket> found;
  ForEachDescriptor([&](int f) {
    if (LocalPort(f) != localPort) return;
    const int peer = PeerPort(f);
    // A listening socket has no peer, so it yields -1 and is dropped here even when peerPort is
    // -1.
    if (peer < 0 || (peerPort >= 0 && peer != peerPort)) return;
    found.push_back(f);
  });
  return found;
}

void RaiseBacklog(int localPort) {
  ForEachDescriptor([&](int f) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(f, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) return;
    if (LocalPort(f) == localPort) listen(f, SOMAXCONN);
  });
}

bool PeerGone(Socket s) {
  char byte;
  // MSG_PEEK leaves the byte queued for the connection's real reader; a result of 0 is the end of
  // the stream.
  const ssize_t n = recv(static_cast<int>(s), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  return false;
}

void Shutdown(Socket s) { shutdown(static_cast<int>(s), SHUT_RDWR); }

void ReuseAddress(Socket s) {
  int yes = 1;
  setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void KeepWritesFromEndingTheProcess() {
  // Writes to a socket the peer left fail with EPIPE instead of SIGPIPE;
  // threads started from here inherit the mask.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace nalvex::sample::sockets
