/*
 * Relays loopback connections and holds back the bytes of both directions for a fixed time. The
 * acceptor thread starts a Relay thread per connection, and Relay runs two Pumps, one for each
 * direction. A Pump reads chunks, stamps them with a due time and queues them for its own sender
 * thread, which waits until then and writes. The atomic stop_ ends the accept loop and the reading
 * loops, which look at it between bounded waits.
 */
#include "tools/delay_proxy.h"


#include <condition_variable>
#include <deque>
#include <string>

namespace nalvex::tools {

namespace net = platform::net;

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
  listen_ = net::ListenOnLoopback(0, 64);
  if (listen_ == net::kNoSocket) return;
  port_ = net::LocalPort(listen_);
  acceptor_ = std::thread([this] { Accept(); });
}

DelayProxy::~DelayProxy() {
  // Joining the acceptor first means that no thread is added after the swap. The joins then run
  // without holding the lock.
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  if (listen_ != net::kNoSocket) net::Close(listen_);
}

void DelayProxy::Accept() {
  while (!stop_) {
    if (!net::WaitReadable(listen_, 100)) continue;
    const net::Socket client = net::Accept(listen_);
    if (client == net::kNoSocket) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, client] { Relay(client); });
  }
}

void DelayProxy::Relay(net::Socket client) {
  const net::Socket server = net::ConnectToLoopback(target_.load());
  if (server == net::kNoSocket) {
    net::Close(client);
    return;
  }
  net::SetNoDelay(server);
  net::SetNoDelay(client);
  std::thread up([&] { Pump(client, server, true); });
  Pump(server, client, false);
  // Both directions must be done before the sockets are closed, since each Pump uses both of them.
  up.join();
  net::Close(server);
  net::Close(client);
}

// Reads from `from` and passes each chunk on to `to` delay_ after it came;
// a reader and a sender, so that chunks in flight do not hold back reading.
void DelayProxy::Pump(net::Socket from, net::Socket to, bool toServer) {
  Line line;
  std::thread sender([&] {
    for (;;) {
      std::unique_lock lock(line.mutex);
      line.changed.wait(lock, [&] { return !line.chunks.empty(); });
      auto [due, bytes] = std::move(line.chunks.front());
      line.chunks.pop_front();
      lock.unlock();
      // Chunks are queued in the order of their due times, so waiting for the front one holds up
      // none that is due earlier.
      std::this_thread::sleep_until(due);
      if (bytes.empty()) break;
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        const long n = net::Send(to, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (sent < bytes.size()) break;
    }
    net::ShutdownWrite(to);
  });
  char buf[65536];
  for (;;) {
    const bool ready = net::WaitReadable(from, 100);
    if (stop_) break;
    if (!ready) continue;
    const long n = net::Receive(from, buf, sizeof buf);
    if (n <= 0) break;
    if (toServer) ++chunksToServer_;
    std::lock_guard lock(line.mutex);
    line.chunks.emplace_back(Clock::now() + delay_, std::string(buf, static_cast<std::size_t>(n)));
    line.changed.notify_one();
  }
  {
    // The end is queued like data, so it reaches the other side after the chunks before it. A
    // received chunk has at least one byte, so an empty one cannot be mistaken for data.
    std::lock_guard lock(line.mutex);
    line.chunks.emplace_back(Clock::now() + delay_, std::string());
    line.changed.notify_one();
  }
  sender.join();
  net::ShutdownRead(from);
}

}  // namespace nalvex::tools
