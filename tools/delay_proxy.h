// A TCP relay on 127.0.0.1 that puts a server at a distance: every chunk
// read from either side is passed on after a fixed delay, in order, so each
// request-and-answer exchange costs at least two delays (one round trip).
// For benchmarks of a store or a directory that is far away (no network
// emulation needed).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sockets.h"

namespace nalvex::tools {

class DelayProxy {
 public:
  // Listens on a free port of 127.0.0.1; connections are relayed to
  // 127.0.0.1:targetPort (SetTarget may name it later) with delay each way.
  DelayProxy(int targetPort, std::chrono::milliseconds delay);
  ~DelayProxy();  // closes every connection and joins its threads
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  // The listening port (0 when it could not listen).
  int Port() const { return port_; }
  void SetTarget(int targetPort) { target_ = targetPort; }
  // Connections relayed so far, and chunks passed on client to server.
  int Connections() const { return connections_; }
  long long ChunksToServer() const { return chunksToServer_; }

 private:
  void Accept();
  void Relay(platform::net::Socket client);
  void Pump(platform::net::Socket from, platform::net::Socket to, bool toServer);

  std::chrono::milliseconds delay_;
  std::atomic<int> target_;
  platform::net::Socket listen_ = platform::net::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<long long> chunksToServer_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;  // mutex_
  std::thread acceptor_;
};

}  // namespace nalvex::tools
