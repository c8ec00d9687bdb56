/*
 * Serves raw TCP connections on loopback so that a test decides every byte sent back. The
 * constructor opens the socket and starts a thread that runs AcceptLoop, which gives each accepted
 * connection a thread in Serve. Serve reads up to the empty line, records what it got under lock_,
 * wakes WaitForRequests and calls the handler. The atomic stop_ ends the loops, and the destructor
 * joins the threads before the members they use go away.
 */
#include "raw_listener.h"

#include <cerrno>
#include <stdexcept>

#include "platform/sockets.h"

namespace nalvex::test {

namespace net = nalvex::platform::net;

namespace {

// Socket handles fit an int on both systems (Windows' are 32-bit values).
net::Socket S(int fd) { return static_cast<net::Socket>(fd); }

constexpr auto kReadTimeout = std::chrono::seconds(30);

}  // namespace

RawListener::RawListener(Handler handler) : handler_(std::move(handler)) {
  const net::Socket listening = net::ListenOnLoopback(0, 16);
  if (listening == net::kNoSocket) throw std::runtime_error("bind/listen");
  listenFd_ = static_cast<int>(listening);
  port_ = net::LocalPort(listening);
  // Started last, because AcceptLoop reads listenFd_ as soon as it runs.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

RawListener::~RawListener() {
  stop_ = true;
  // Joined first: afterwards nothing uses the listening socket or adds to connections_.
  acceptThread_.join();
  net::Close(S(listenFd_));
  std::vector<std::thread> connections;
  {
    // Joining happens outside the lock, since a Serve thread still needs lock_ to record its
    // request; holding it here would deadlock.
    std::lock_guard<std::mutex> guard(lock_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

void RawListener::AcceptLoop() {
  while (!stop_) {
    // The short wait lets the loop notice stop_ even when nobody connects.
    if (!net::WaitReadable(S(listenFd_), 50)) continue;
    const net::Socket accepted = net::Accept(S(listenFd_));
    if (accepted == net::kNoSocket) continue;
    const int fd = static_cast<int>(accepted);
    std::lock_guard<std::mutex> guard(lock_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void RawListener::Serve(int fd) {
  std::string request;
  const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && !stop_ &&
         std::chrono::steady_clock::now() < deadline) {
    if (!net::WaitReadable(S(fd), 50)) continue;
    const long n = net::Receive(S(fd), buffer, sizeof buffer);
    // A peer that closes early still gets its partial request recorded and handled.
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(request);
  }
  arrived_.notify_all();
  handler_(*this, fd, request);
  net::ShutdownBoth(S(fd));
  net::Close(S(fd));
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
    const long n = net::Send(S(fd), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A send may take only part: if 10 of 25 bytes went, the next round offers the other 15.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawListener::HoldUntilClosed(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[256];
  while (!stop_ && std::chrono::steady_clock::now() < deadline) {
    if (!net::WaitReadable(S(fd), 50)) continue;
    if (net::Receive(S(fd), buffer, sizeof buffer) <= 0) return;
  }
}

std::string RawListener::Response(int status, std::string_view reason, std::string_view body) {
  std::string out = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace nalvex::test
