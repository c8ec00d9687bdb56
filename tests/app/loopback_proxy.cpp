/*
 * Runs a small HTTP proxy on the loopback interface that notes each request line and passes the
 * request on to the local port named in its target. One thread accepts connections and starts
 * another for each; that thread reads the request, forwards it and copies the answer back until
 * the server closes. The recorded lines and the list of threads share one mutex, and a stop flag
 * cuts the waits short when the proxy is destroyed.
 */
#include "loopback_proxy.h"

#include <cstring>

#include "platform/sockets.h"

namespace nalvex::apptest {

namespace net = platform::net;

namespace {

// One send may take only part of the data, so this goes on from where the last one ended.
bool SendAll(net::Socket fd, const char* data, std::size_t size) {
  while (size > 0) {
    const long n = net::Send(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Waits for fd to be readable; false on time-out (30 s) or stop.
bool Readable(net::Socket fd, const std::atomic<bool>& stop) {
  // Waits in slices of 100 ms so that a stop is noticed soon and not after the full time-out.
  for (int waited = 0; waited < 30000 && !stop; waited += 100)
    if (net::WaitReadable(fd, 100)) return true;
  return false;
}

}  // namespace

LoopbackProxy::LoopbackProxy() {
  net::BlockBrokenPipeSignal();
  listen_ = net::ListenOnLoopback(0, 64);
  if (listen_ == net::kNoSocket) return;
  port_ = net::LocalPort(listen_);
  acceptor_ = std::thread([this] { Accept(); });
}

LoopbackProxy::~LoopbackProxy() {
  stop_ = true;
  // Joined first: the acceptor uses the listening socket and adds to threads_, so only now can the
  // socket be closed and the list no longer grow.
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_ != net::kNoSocket) net::Close(listen_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out under the lock but joined outside it, because a serving thread takes the same
    // mutex to record its line and would otherwise never finish.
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
    if (!net::WaitReadable(listen_, 50)) continue;
    const net::Socket client = net::Accept(listen_);
    if (client == net::kNoSocket) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([this, client] {
      Serve(client);
      net::Close(client);
    });
  }
}

void LoopbackProxy::Serve(net::Socket client) {
  // The head, then as much body as Content-Length says.
  std::string request;
  char buf[16384];
  std::size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    if (!Readable(client, stop_)) return;
    const long n = net::Receive(client, buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
    headEnd = request.find("\r\n\r\n");
  }
  std::size_t bodyLength = 0;
  // Only these two spellings are known. A match past the head is body text and does not count.
  for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
    const std::size_t at = request.find(name);
    if (at != std::string::npos && at < headEnd)
      bodyLength = std::stoul(request.substr(at + std::strlen(name)));
  }
  while (request.size() < headEnd + 4 + bodyLength) {
    if (!Readable(client, stop_)) return;
    const long n = net::Receive(client, buf, sizeof buf);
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

  const net::Socket server = net::ConnectToLoopback(port);
  if (server == net::kNoSocket || !SendAll(server, forwarded.data(), forwarded.size())) {
    if (server != net::kNoSocket) net::Close(server);
    const std::string failed = "HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    SendAll(client, failed.data(), failed.size());
    return;
  }
  // The answer, until the server closes (HTTP/1.0).
  while (Readable(server, stop_)) {
    const long n = net::Receive(server, buf, sizeof buf);
    if (n <= 0 || !SendAll(client, buf, static_cast<std::size_t>(n))) break;
  }
  net::Close(server);
}

}  // namespace nalvex::apptest
