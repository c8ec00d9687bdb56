// A bare TCP listener on 127.0.0.1 for the web client's tests: it records the
// exact bytes of every request and answers with whatever the test's handler
// writes to the socket, so wire details, drops and silence can be staged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nalvex::test {

class RawListener {
 public:
  // Called on a thread of its own for every connection, with the bytes of
  // the request head (up to and including the empty line). The connection is
  // closed when the handler returns.
  using Handler = std::function<void(RawListener& self, int fd, const std::string& request)>;

  explicit RawListener(Handler handler);
  ~RawListener();

  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const;
  // Waits until count requests have arrived; false after the time-out.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout);
  bool stopping() const { return stop_; }

  // Writes all of data; false when the peer is gone.
  static bool SendAll(int fd, std::string_view data);
  // Holds the connection open without writing until the peer closes it, the
  // listener stops or the time-out passes.
  void HoldUntilClosed(int fd, std::chrono::milliseconds timeout);

  static std::string Response(int status, std::string_view reason, std::string_view body);

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptThread_;
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace nalvex::test
