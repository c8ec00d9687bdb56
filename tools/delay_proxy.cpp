#include "tools/delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <string>

namespace nalvex::tools {

namespace {

using Clock = std::chrono::steady_clock;

// Chunks read and not yet passed on; an empty chunk stands for the end.
struct Line {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<Clock::time_point, std::string>> chunks;
};

}  // namespace

DelayProxy::DelayProxy(int targetPort, std::chrono::milliseconds delay) : delay_(delay), target_(targetPort) {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 64) != 0) return;
  socklen_t len = sizeof addr;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

DelayProxy::~DelayProxy() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  ::close(listen_);
}

std::vector<DelayProxy::TracedChunk> DelayProxy::TakeTrace() {
  std::lock_guard lock(traceMutex_);
  std::vector<TracedChunk> out;
  out.swap(trace_);
  return out;
}

void DelayProxy::Accept() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int client = ::accept(listen_, nullptr, nullptr);
    if (client < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, client] { Relay(client); });
  }
}

void DelayProxy::Relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(target_.load()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(server);
    ::close(client);
    return;
  }
  int one = 1;
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread up([&] { Pump(client, server, true); });
  Pump(server, client, false);
  up.join();
  ::close(server);
  ::close(client);
}

// Reads from `from` and passes each chunk on to `to` delay_ after it came;
// a reader and a sender, so that chunks in flight do not hold back reading.
void DelayProxy::Pump(int from, int to, bool toServer) {
  Line line;
  std::thread sender([&] {
    for (;;) {
      std::unique_lock lock(line.mutex);
      line.changed.wait(lock, [&] { return !line.chunks.empty(); });
      auto [due, bytes] = std::move(line.chunks.front());
      line.chunks.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      if (bytes.empty()) break;
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        const ssize_t n = ::send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (sent < bytes.size()) break;
    }
    ::shutdown(to, SHUT_WR);
  });
  char buf[65536];
  for (;;) {
    pollfd p{from, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (stop_) break;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (toServer) ++chunksToServer_;
    if (toServer && tracing_) {
      std::lock_guard lock(traceMutex_);
      trace_.push_back({Clock::now(), std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), 4096))});
    }
    std::lock_guard lock(line.mutex);
    line.chunks.emplace_back(Clock::now() + delay_, std::string(buf, static_cast<std::size_t>(n)));
    line.changed.notify_one();
  }
  {
    std::lock_guard lock(line.mutex);
    line.chunks.emplace_back(Clock::now() + delay_, std::string());
    line.changed.notify_one();
  }
  sender.join();
  ::shutdown(from, SHUT_RD);
}

}  // namespace nalvex::tools
