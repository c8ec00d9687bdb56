// A small forwarding HTTP proxy on 127.0.0.1 for the window's tests: it
// reads each request in the absolute form a client sends a proxy
// ("POST http://127.0.0.1:PORT/path HTTP/1.0"), keeps its request line,
// and passes it on in origin form to that address, then the answer back.
// Only 127.0.0.1 is ever connected to; a request for any other host is
// answered 502 without a connection. One request per connection (the
// program speaks HTTP/1.0).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"

namespace nalvex::apptest {

class LoopbackProxy {
 public:
  LoopbackProxy();   // listens on a free port
  ~LoopbackProxy();  // stops listening and joins every connection
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:PORT", as the settings take it.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The request lines read so far, in order.
  std::vector<std::string> RequestLines() const;

 private:
  void Accept();
  void Serve(platform::net::Socket client);

  platform::net::Socket listen_ = platform::net::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;    // mutex_
  std::vector<std::thread> threads_;  // mutex_
  std::thread acceptor_;
};

}  // namespace nalvex::apptest
