// The page size limit and Abort: servers that send too much, never stop, or
// stall at every stage of a fetch.
#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sockets.h"
#include "raw_listener.h"
#include "web/web_access.h"

using nalvex::test::RawListener;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimedOut = DUZI::kTransportErrorBase + 28;

// Direct access, so the machine's proxy variables play no part.
DUZI::CWebAccess DirectClient() { return DUZI::CWebAccess("", 1, DUZI::kAccessDirect); }

// Frames data as one HTTP chunk: the size in hexadecimal, a line break, the data, a line break.
// 4096 bytes get the size line "1000". Empty data would give "0\r\n\r\n", which is the end marker
// of a chunked body.
std::string Chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// Sends pieces until the client goes away or the listener stops; counts the
// bytes that went out.
RawListener::Handler Endless(std::string head, std::string piece, std::chrono::milliseconds pause,
                             std::atomic<size_t>* sent = nullptr) {
  // Captures by value, since the handler runs after this function has returned. The counter is
  // captured as a pointer, so it must outlive the listener.
  return [=](RawListener& self, int fd, const std::string&) {
    if (!RawListener::SendAll(fd, head)) return;
    // Checking stopping() lets the listener shut down even while a client keeps reading; a failed
    // send means that the client has gone.
    while (!self.stopping() && RawListener::SendAll(fd, piece)) {
      if (sent != nullptr) *sent += piece.size();
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
  };
}

RawListener::Handler SendThenClose(std::string bytes) {
  // Returning right after the send is what ends the connection, and a body without a length or
  // chunks needs that close as its end.
  return [bytes](RawListener&, int fd, const std::string&) { RawListener::SendAll(fd, bytes); };
}

RawListener::Handler SendThenHold(std::string bytes) {
  // Keeps the connection open after the last byte, so the client cannot take a close as the end
  // and has to decide from the bytes it has.
  return [bytes](RawListener& self, int fd, const std::string&) {
    RawListener::SendAll(fd, bytes);
    self.HoldUntilClosed(fd, 120s);
  };
}

// The two heads differ in how the body ends: chunked ends with a zero-size chunk, the other has
// neither length nor chunks and runs until the connection closes.
constexpr const char* kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr const char* kToCloseHead = "HTTP/1.0 200 OK\r\n\r\n";

// Only announces a length. The caller appends a matching body, or leaves it out or short to make
// the client wait.
std::string WithLength(size_t length) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST(PageSizeLimit, BodiesAtAndOverTheLimit) {
  constexpr size_t kLimit = 100000;
  // The limit is inclusive and applies to the decoded body: 60000 + 40000 bytes in two chunks
  // pass, although the chunk framing takes the transfer above 100000 bytes.
  const std::string atLimit(kLimit, 'a');
  const std::string overLimit(kLimit + 1, 'o');
  // The result is what FetchPage returns: 1 for a page, kPageTooLarge, or the HTTP status, as in
  // the 404 row. The page size is looked at for result 1 alone.
  struct Case {
    const char* name;
    RawListener::Handler server;
    int result;
    size_t pageSize;  // on success
  } cases[] = {
      {"exactly the limit, with length", SendThenHold(WithLength(kLimit) + atLimit), 1, kLimit},
      {"exactly the limit, to the close", SendThenClose(kToCloseHead + atLimit), 1, kLimit},
      {"exactly the limit, chunked",
       SendThenClose(kChunkedHead + Chunk(atLimit.substr(0, 60000)) + Chunk(atLimit.substr(60000)) +
                     "0\r\n\r\n"),
       1, kLimit},
      // The length alone decides: no body follows, so a client that waited
      // for it would time out instead.
      {"length one over the limit", SendThenHold(WithLength(kLimit + 1)), DUZI::kPageTooLarge, 0},
      {"length far over the limit", SendThenHold(WithLength(size_t{1} << 40)), DUZI::kPageTooLarge, 0},
      {"one over, to the close", SendThenClose(kToCloseHead + overLimit), DUZI::kPageTooLarge, 0},
      {"one over, chunked", SendThenClose(kChunkedHead + Chunk(overLimit) + "0\r\n\r\n"), DUZI::kPageTooLarge,
       0},
      {"endless chunked body", Endless(kChunkedHead, Chunk(std::string(4096, 'e')), 0ms), DUZI::kPageTooLarge,
       0},
      {"endless body to the close", Endless(kToCloseHead, std::string(4096, 'e'), 0ms), DUZI::kPageTooLarge,
       0},
      // The status still decides for other answers; their bodies are not read.
      {"404 with a huge length",
       SendThenHold("HTTP/1.0 404 Not Found\r\nContent-Length: " + std::to_string(size_t{1} << 40) +
                    "\r\n\r\n"),
       404, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the client, so the client is destroyed first and the listener outlives it.
    RawListener server(c.server);
    DUZI::CWebAccess client = DirectClient();
    DUZI::FetchLimits limits;
    limits.maxPageBytes = kLimit;
    // Far below the 120 s for which SendThenHold keeps a connection, so a client that waits for a
    // missing body fails soon and with a different result.
    limits.lowSpeedTime = 5s;
    client.SetLimits(limits);
    // Text put there beforehand shows what FetchPage does to the page: replaced by the body on
    // success, replaced by a message when the page is too large, left alone for the 404.
    std::string page = "caller's text";
    EXPECT_EQ(client.FetchPage("http://" + server.hostPort() + "/p.html", page), c.result);
    if (c.result == 1) {
      EXPECT_EQ(page.size(), c.pageSize);
    } else if (c.result == DUZI::kPageTooLarge) {
      // The message must state the limit in force, and the next check bounds its length. On
      // failure just the first 200 characters are printed.
      EXPECT_NE(page.find("larger than 100000 bytes"), std::string::npos) << page.substr(0, 200);
      EXPECT_LE(page.size(), DUZI::kMaxErrorText);
    } else {
      EXPECT_EQ(page, "caller's text");
    }
  }
}

TEST(PageSizeLimit, DefaultLetsTwentyMebibytePagesThrough) {
  EXPECT_EQ(DUZI::FetchLimits{}.maxPageBytes, 64u * 1024 * 1024);
  const std::string big(20u * 1024 * 1024, 'b');
  RawListener server(SendThenClose(WithLength(big.size()) + big));
  DUZI::CWebAccess client = DirectClient();
  std::string page;
  EXPECT_EQ(client.FetchPage("http://" + server.hostPort() + "/p.html", page), 1);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not two strings of 20 MiB.
  EXPECT_TRUE(page == big) << page.size();
}

// A page is read into a string up to kBodyInHeapBytes and moves once into a
// reservation beyond: every byte arrives in order whichever side of the move
// it came on, in chunks that straddle it.
TEST(PageSizeLimit, PagesAroundTheMoveToTheReservationArriveWhole) {
  const size_t move = DUZI::kBodyInHeapBytes;
  for (const size_t size : {move - 1, move, move + 1, move + 5000, 3 * move + 7}) {
    SCOPED_TRACE(size);
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    std::string wire = kChunkedHead;
    for (size_t at = 0; at < size; at += 70001) wire += Chunk(body.substr(at, 70001));
    wire += "0\r\n\r\n";
    RawListener server(SendThenClose(wire));
    DUZI::CWebAccess client = DirectClient();
    std::string page;
    EXPECT_EQ(client.FetchPage("http://" + server.hostPort() + "/p.html", page), 1);
    EXPECT_TRUE(page == body) << page.size();
  }
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a
// connection to it never completes.
class UnreachableListener {
 public:
  UnreachableListener() {
    namespace net = nalvex::platform::net;
    listen_ = net::ListenOnLoopback(0, 0);
    if (listen_ == net::kNoSocket) throw std::runtime_error("bind/listen");
    port_ = net::LocalPort(listen_);
    for (int i = 0; i < 3; ++i) fillers_.push_back(net::StartConnectToLoopback(port_));
  }
  ~UnreachableListener() {
    for (auto s : fillers_) nalvex::platform::net::Close(s);
    nalvex::platform::net::Close(listen_);
  }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  nalvex::platform::net::Socket listen_ = nalvex::platform::net::kNoSocket;
  int port_ = 0;
  std::vector<nalvex::platform::net::Socket> fillers_;
};

// Headers, then one body byte a second.
RawListener::Handler Drip() {
  return [](RawListener& self, int fd, const std::string&) {
    // Promises 1000 bytes, which at one a second takes over a quarter of an hour, so the fetch
    // cannot complete during the test.
    if (!RawListener::SendAll(fd, WithLength(1000))) return;
    while (!self.stopping() && RawListener::SendAll(fd, "d")) {
      // Waits 20 x 50 ms = 1 s in short steps, so that a stopping listener is noticed within about
      // 50 ms.
      for (int i = 0; i < 20 && !self.stopping(); ++i) std::this_thread::sleep_for(50ms);
    }
  };
}

TEST(Abort, EndsAFetchInFlightAtOnceWhateverTheServerDoes) {
  struct Case {
    const char* name;
    RawListener::Handler server;  // empty: the connection is never accepted
  } cases[] = {
      {"connection never accepted", nullptr},
      {"silent after the request", SendThenHold("")},
      {"headers never end", SendThenHold("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n")},
      {"one byte a second", Drip()},
      {"endless body", Endless(kChunkedHead, Chunk(std::string(16384, 'e')), 5ms)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case fills one of these two. They live outside the branch because the server must exist
    // until the fetch is over.
    std::optional<RawListener> server;
    std::optional<UnreachableListener> unreachable;
    std::string url;
    // An empty handler tests as false and selects the listener that cannot be reached.
    if (c.server) {
      url = "http://" + server.emplace(c.server).hostPort() + "/p.html";
    } else {
      url = "http://" + unreachable.emplace().hostPort() + "/p.html";
    }
    DUZI::CWebAccess client = DirectClient();
    std::string page = "caller's text";
    // The task uses client, url and page by reference. The future is declared after them, and the
    // destructor of a future from std::async waits for its task, so they outlive the fetch even if
    // an assertion leaves the loop body early.
    auto fetch = std::async(std::launch::async, [&] { return client.FetchPage(url, page); });
    // Waits until the request has arrived, so that Abort meets a fetch in flight. The unreachable
    // listener gets no request to wait for.
    if (server) {
      ASSERT_TRUE(server->WaitForRequests(1, 30s));
    }
    // Long enough for the fetch to settle into its wait (and, here, to show
    // that it does not end by itself).
    ASSERT_EQ(fetch.wait_for(300ms), std::future_status::timeout);
    // The measured time runs from before Abort until get() returns, so it covers waking the fetch,
    // its cleanup and its return.
    const auto start = Clock::now();
    client.Abort();
    const int result = fetch.get();
    const auto took = Clock::now() - start;
    EXPECT_EQ(result, nalvex::kFetchAborted);
    // Some servers here have already sent part of a body by now; an aborted fetch must not hand
    // any of it to the caller.
    EXPECT_EQ(page, "caller's text");
    EXPECT_LT(took, 1s);
    std::cout << "[ abort    ] " << c.name << ": "
              << std::chrono::duration_cast<std::chrono::microseconds>(took).count() / 1000.0 << " ms\n";
  }
}

TEST(Abort, RefusesNewFetchesUntilClearedThenFetchesNormally) {
  RawListener server(SendThenClose(RawListener::Response(200, "OK", "page")));
  DUZI::CWebAccess client = DirectClient();
  const std::string url = "http://" + server.hostPort() + "/p.html";
  std::string page = "caller's text";
  client.Abort();
  client.Abort();  // twice is the same as once
  // The abort outlasts a fetch: both calls are refused, not just the first one after Abort.
  EXPECT_EQ(client.FetchPage(url, page), nalvex::kFetchAborted);
  EXPECT_EQ(client.FetchPage(url, page), nalvex::kFetchAborted);
  EXPECT_EQ(page, "caller's text");
  // Refused fetches must not reach the server at all. The count of 1 at the end confirms that the
  // successful fetch alone did.
  EXPECT_TRUE(server.requests().empty());
  client.ClearAbort();
  EXPECT_EQ(client.FetchPage(url, page), 1);
  EXPECT_EQ(page, "page");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Abort, EndsEveryFetchInFlightOnTheClient) {
  // Announces 100 bytes, sends 5 and holds the connection, so both fetches are stuck in the middle
  // of a body.
  RawListener server(SendThenHold("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nfirst"));
  DUZI::CWebAccess client = DirectClient();
  const std::string url = "http://" + server.hostPort() + "/p.html";
  std::string pageOne = "one", pageTwo = "two";
  auto one = std::async(std::launch::async, [&] { return client.FetchPage(url, pageOne); });
  auto two = std::async(std::launch::async, [&] { return client.FetchPage(url, pageTwo); });
  ASSERT_TRUE(server.WaitForRequests(2, 30s));
  // An arrived request does not mean that the client is already waiting for the rest of the body;
  // the pause gives both fetches time to get there.
  std::this_thread::sleep_for(100ms);
  const auto start = Clock::now();
  // A single call has to end both fetches, and each caller's text must survive.
  client.Abort();
  EXPECT_EQ(one.get(), nalvex::kFetchAborted);
  EXPECT_EQ(two.get(), nalvex::kFetchAborted);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(pageOne, "one");
  EXPECT_EQ(pageTwo, "two");
}

TEST(Abort, RacesWithFetchesStartingAndEnding) {
  // Abort and ClearAbort at every moment of fetches that start and end
  // quickly: each fetch either completes or is aborted, and nothing is woken
  // after it is gone.
  RawListener server(SendThenClose(RawListener::Response(200, "OK", "page")));
  DUZI::CWebAccess client = DirectClient();
  const std::string url = "http://" + server.hostPort() + "/p.html";
  std::atomic<bool> done{false};
  std::atomic<int> completed{0}, aborted{0}, other{0};
  std::vector<std::thread> fetchers;
  for (int t = 0; t < 2; ++t) {
    fetchers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        std::string page;
        // The expression below picks a counter by result and increments it. The counters are
        // atomic because two threads share them, and "other" has to stay 0.
        const int result = client.FetchPage(url, page);
        (result == 1 ? completed : result == nalvex::kFetchAborted ? aborted : other)++;
      }
    });
  }
  // Alternates about 1 ms aborted with 2 ms cleared, so that fetches can meet either state, or a
  // change of state, at any stage.
  std::thread aborter([&] {
    while (!done) {
      client.Abort();
      std::this_thread::sleep_for(1ms);
      client.ClearAbort();
      std::this_thread::sleep_for(2ms);
    }
  });
  // The fetchers are joined before done is set, so that aborts go on until the last fetch has
  // ended. The aborter then leaves its loop after a ClearAbort.
  for (auto& f : fetchers) f.join();
  done = true;
  aborter.join();
  EXPECT_EQ(other, 0);
  // Two threads with 100 fetches each give 200 results. At least one must be an abort, or the test
  // would have raced against nothing.
  EXPECT_EQ(completed + aborted, 200);
  EXPECT_GT(aborted, 0);
}

TEST(Abort, AnotherClientIsNotAffected) {
  RawListener server(SendThenClose(RawListener::Response(200, "OK", "page")));
  DUZI::CWebAccess aborted = DirectClient();
  DUZI::CWebAccess other = DirectClient();
  // Stays in force while the other client fetches, which shows that the aborted state belongs to
  // one client and is not shared.
  aborted.Abort();
  std::string page;
  EXPECT_EQ(other.FetchPage("http://" + server.hostPort() + "/p.html", page), 1);
}

}  // namespace
