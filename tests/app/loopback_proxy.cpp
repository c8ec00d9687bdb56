#include "loopback_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace nalvex::apptest {

namespace {

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Waits for fd to be readable; false on time-out (30 s) or stop.
bool Readable(int fd, const std::atomic<bool>& stop) {
  for (int waited = 0; waited < 30000 && !stop; waited += 100) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) return true;
  }
  return false;
}

}  // namespace

LoopbackProxy::LoopbackProxy() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_, 64) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

LoopbackProxy::~LoopbackProxy() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_ >= 0) ::close(listen_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

std::vector<std::string> LoopbackProxy::RequestLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void LoopbackProxy::Accept() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([this, client] {
      Serve(client);
      ::close(client);
    });
  }
}

void LoopbackProxy::Serve(int client) {
  // The head, then as much body as Content-Length says.
  std::string request;
  char buf[16384];
  std::size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    if (!Readable(client, stop_)) return;
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
    headEnd = request.find("\r\n\r\n");
  }
  std::size_t bodyLength = 0;
  for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
    const std::size_t at = request.find(name);
    if (at != std::string::npos && at < headEnd)
      bodyLength = std::stoul(request.substr(at + std::strlen(name)));
  }
  while (request.size() < headEnd + 4 + bodyLength) {
    if (!Readable(client, stop_)) return;
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t lineEnd = request.find("\r\n");
  const std::string line = request.substr(0, lineEnd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // METHOD http://127.0.0.1:PORT/PATH VERSION
  const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  const std::string target = sp1 != std::string::npos && sp2 > sp1 ? line.substr(sp1 + 1, sp2 - sp1 - 1) : "";
  const std::string prefix = "http://127.0.0.1:";
  if (!target.starts_with(prefix)) {
    const std::string refused = "HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    SendAll(client, refused.data(), refused.size());
    return;
  }
  const std::size_t slash = target.find('/', prefix.size());
  const int port = std::stoi(target.substr(prefix.size(), slash - prefix.size()));
  const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
  const std::string forwarded = line.substr(0, sp1) + ' ' + path + line.substr(sp2) + request.substr(lineEnd);

  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      !SendAll(server, forwarded.data(), forwarded.size())) {
    if (server >= 0) ::close(server);
    const std::string failed = "HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    SendAll(client, failed.data(), failed.size());
    return;
  }
  // The answer, until the server closes (HTTP/1.0).
  while (Readable(server, stop_)) {
    const ssize_t n = ::recv(server, buf, sizeof buf, 0);
    if (n <= 0 || !SendAll(client, buf, static_cast<std::size_t>(n))) break;
  }
  ::close(server);
}

}  // namespace nalvex::apptest
