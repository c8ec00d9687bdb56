/*
 * Accepts loopback connections on one thread and serves each on a thread of its own: it reads up
 * to the blank line, records the bytes, wakes waiting tests and then runs the handler. The lock
 * guards the recorded requests and the list of connection threads. The loops poll in steps of 50
 * ms and look at stop_ in between, which lets the destructor end them without closing sockets
 * under them.
 */
#include "raw_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace nalvex::test {

namespace {

constexpr auto kReadTimeout = std::chrono::seconds(30);

}  // namespace

// Port 0 makes the kernel pick a free port, which getsockname then reads back. The accept thread
// starts last, when the socket is listening and port_ is set, so a client can connect as soon as
// the constructor returns.
RawListener::RawListener(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket");
  int yes = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

RawListener::~RawListener() {
  // The accept thread is joined first, so no connection can be added once the list is taken. The
  // connection threads are joined outside the lock, because Serve needs it to record its request
  // and would otherwise deadlock.
  stop_ = true;
  acceptThread_.join();
  ::close(listenFd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> guard(lock_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

void RawListener::AcceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> guard(lock_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void RawListener::Serve(int fd) {
  std::string request;
  const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
  char buffer[4096];
  // A peer that sends no blank line, such as a TLS client, ends this loop by closing, by the
  // deadline or by the stop. Whatever has arrived is still recorded and handed on.
  while (request.find("\r\n\r\n") == std::string::npos && !stop_ &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(request);
  }
  arrived_.notify_all();
  handler_(*this, fd, request);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

std::vector<std::string> RawListener::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

bool RawListener::WaitForRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return arrived_.wait_for(guard, timeout, [&] { return requests_.size() >= count; });
}

bool RawListener::SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could
    // kill the test process. A short write is continued with the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawListener::HoldUntilClosed(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[256];
  while (!stop_ && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    // Incoming data is read and dropped, so that the peer's close can be seen behind it.
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

std::string RawListener::Response(int status, std::string_view reason, std::string_view body) {
  std::string out = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace nalvex::test
