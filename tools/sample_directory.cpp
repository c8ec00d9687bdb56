#include "tools/sample_directory.h"

#include "core/search_request.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/gbk.h"
#include "platform/sockets.h"
#include "tools/directory_model.h"

namespace nalvex::sample {

namespace {

constexpr std::size_t kLogLimit = 10000;
constexpr std::size_t kOversize = 20u << 20;
constexpr const char* kHtmlType = "text/html; charset=gbk";
constexpr const char* kTextType = "text/plain; charset=us-ascii";

using platform::net::Socket;

// The HTTP library hands no socket to request handlers and keeps the
// accepted connections to itself. The server finds its connections among the
// process's open sockets: those whose local port is the server's and that
// have a peer. peerPort -1 matches every peer.
std::vector<Socket> ServerConnections(int localPort, int peerPort) {
  std::vector<Socket> own;
  for (Socket s : platform::net::ProcessSockets()) {
    if (platform::net::LocalPort(s) != localPort) continue;
    const int peer = platform::net::PeerPort(s);
    if (peer < 0 || (peerPort >= 0 && peer != peerPort)) continue;
    own.push_back(s);
  }
  return own;
}

// The library listens with a backlog of 5, so a burst of connections (tests
// that fetch from many threads) overflows it and waits for SYN retransmits.
// Listening again on the bound socket raises the backlog.
void RaiseBacklog(int localPort) {
  for (Socket s : platform::net::ProcessSockets())
    if (platform::net::IsListening(s) && platform::net::LocalPort(s) == localPort)
      platform::net::Relisten(s, SOMAXCONN);
}

using platform::net::PeerGone;

std::pair<std::string, std::string> SplitTarget(std::string_view target) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {std::string(target), std::string()};
  return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

// The value of name in a query string ("" when absent).
std::string QueryValue(std::string_view query, std::string_view name) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) {
      std::optional<std::string> v = UrlDecode(pair.substr(eq + 1));
      return v.value_or(std::string());
    }
    pos = end + 1;
  }
  return {};
}

// 64-bit on every system (a long is 32 bits on Windows).
long long QueryNumber(std::string_view query, std::string_view name, long long fallback, long long lo,
                      long long hi) {
  const std::string v = QueryValue(query, name);
  if (v.empty()) return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (*end != '\0') return fallback;
  return std::clamp(n, lo, hi);
}

std::string BigBody(std::size_t size) {
  std::string body;
  body.reserve(size + 16);
  char line[32];
  for (std::size_t offset = 0; offset < size; offset += 16) {
    std::snprintf(line, sizeof line, "%015zu\n", offset);
    body.append(line, 16);
  }
  body.resize(size);
  return body;
}

// Appends n bytes of the /fault/big lines from offset on.
void AppendLines(std::size_t offset, std::size_t n, std::string& out) {
  char line[32];
  while (n > 0) {
    std::snprintf(line, sizeof line, "%015zu\n", offset / 16 * 16);
    const std::size_t from = offset % 16, take = std::min<std::size_t>(16 - from, n);
    out.append(line + from, take);
    offset += take;
    n -= take;
  }
}

std::string Gbk(std::string_view utf8) {
  std::optional<std::string> g = gbk::Utf8ToGbk(utf8);
  return g ? *g : std::string(utf8);
}

// The page a Login block shows, and /login. Nothing in it is a marker the
// program reads (no category list, page count, company blocks, contact
// anchor, salutation, brackets or labels with a full-width colon).
const std::string& LoginPage() {
  static const std::string page =
      Gbk("<!DOCTYPE html>\n<html>\n<head>\n"
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />\n"
          "<title>安全验证 - 样本商务目录</title>\n</head>\n<body>\n"
          "<div class=\"login-box\">\n  <h2>访问过于频繁</h2>\n"
          "  <p>为了保障您的正常访问，请登录或完成验证后继续浏览。</p>\n"
          "  <form action=\"/login\" method=\"post\">\n"
          "    <input type=\"text\" name=\"loginId\" placeholder=\"会员名\" />\n"
          "    <input type=\"password\" name=\"password\" />\n"
          "    <input type=\"submit\" value=\"登 录\" />\n  </form>\n</div>\n</body>\n</html>\n");
  return page;
}

const std::string& TooManyPage() {
  static const std::string page =
      Gbk("<!DOCTYPE html>\n<html>\n<head>\n"
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />\n"
          "<title>请求过于频繁 - 样本商务目录</title>\n</head>\n<body>\n"
          "<h1>429</h1>\n<p>请求过于频繁，请稍后再试。</p>\n</body>\n</html>\n");
  return page;
}

std::string PathOf(std::string_view targetOrUrl) {
  std::string_view t = targetOrUrl;
  if (const std::size_t scheme = t.find("://"); scheme != std::string_view::npos && scheme < t.find('/')) {
    const std::size_t slash = t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  return std::string(t.substr(0, t.find('?')));
}

// Whether a contact link is a company's that only the second state has.
bool NewInSecondState(const Directory& dir, std::string_view url) {
  const std::string prefix = dir.BaseUrl();
  if (url.substr(0, prefix.size()) != prefix) return false;
  bool home = false;
  const std::string_view path = url.substr(prefix.size());
  return !dir.CompanyForPath(path, home, 1) && dir.CompanyForPath(path, home, 2);
}

struct Routed {
  Page page;
  PageClass cls = PageClass::Other;
  bool contactError = false;
  bool directoryPage = false;  // a result, contact or home page (not a fault route)
};

// The answer to a target, for the server and for Answer().
Routed Route(const Directory& dir, std::string_view target, const Faults& faults, int epoch) {
  Routed out;
  auto [path, query] = SplitTarget(target);
  out.page.contentType = kHtmlType;
  constexpr std::string_view kStatus = "/fault/status/";
  if (path.rfind(kStatus, 0) == 0) {
    const std::string code = path.substr(kStatus.size());
    char* end = nullptr;
    const long status = std::strtol(code.c_str(), &end, 10);
    if (!code.empty() && *end == '\0' && status >= 200 && status <= 599) {
      out.page.status = static_cast<int>(status);
      out.page.contentType = kTextType;
      out.page.body = "status " + code + "\n";
      return out;
    }
  } else if (path == "/fault/empty") {
    out.page.status = 200;
    out.page.contentType = kTextType;
    return out;
  } else if (path == "/fault/nul") {
    out.page.status = 200;
    out.page.contentType = kTextType;
    out.page.body = std::string("before\0after\0end", 16);
    return out;
  } else if (path == "/fault/big") {
    out.page.status = 200;
    out.page.contentType = kTextType;
    out.page.body = BigBody(static_cast<std::size_t>(QueryNumber(query, "mb", 20, 0, 256)) << 20);
    return out;
  } else if (std::optional<Directory::ResultTarget> rt = Directory::ParseResultPath(path)) {
    out.cls = PageClass::Result;
    const Search s = dir.MakeSearch(rt->key, epoch);
    std::string page;
    if (dir.NoResults(s)) {
      page = dir.NoResultsPage(s);
    } else {
      page = dir.ResultPage(s, rt->page, rt->refinement);
      dir.NoteLeftCompanies(s, rt->refinement, rt->page);
    }
    if (faults.missingMarkers) page = Directory::WithoutMarkers(page);
    if (faults.nulInBody) page = dir.WithNulTail(page, PageClass::Result);
    if (faults.oversizedPages) page = Directory::Padded(page, kOversize);
    out.page.status = 200;
    out.page.body = std::move(page);
    out.directoryPage = true;
    return out;
  } else {
    bool home = false;
    if (std::optional<Company> c = dir.CompanyForPath(path, home, epoch)) {
      out.page.status = 200;
      out.directoryPage = true;
      if (home) {
        out.page.body = dir.HomePage(*c);
        return out;
      }
      out.cls = PageClass::Contact;
      // A company that left the directory (GenuinePages).
      if (const int left = dir.LeftCompanyStatus(c->id); left == 404) {
        out.page.status = 404;
        out.page.body = dir.NotFoundPage();
        return out;
      } else if (left != 0) {
        c = Directory::WithoutContactData(std::move(*c));
      }
      // A company that left in the second state.
      if (epoch >= 2) {
        const Fate fate = dir.FateOf(c->id);
        if (fate == Fate::GoneNotFound) {
          out.page.status = 404;
          out.page.body = dir.NotFoundPage();
          return out;
        }
        if (fate == Fate::GoneNoData) c = Directory::WithoutContactData(std::move(*c));
      }
      int status = 0;
      if (dir.ContactFails(*c, faults.contactErrorShare, status)) {
        out.contactError = true;
        out.page.status = status;
        out.page.body = dir.NotFoundPage();
        return out;
      }
      std::string page = dir.ContactPage(*c);
      if (faults.missingMarkers) page = Directory::WithoutMarkers(page);
      if (faults.nulInBody) page = dir.WithNulTail(page, PageClass::Contact);
      out.page.body = std::move(page);
      return out;
    }
  }
  out.cls = PageClass::NotFound;
  out.page.status = 404;
  out.page.body = dir.NotFoundPage();
  return out;
}

}  // namespace

struct SampleDirectory::Server {
  using Time = std::chrono::steady_clock::time_point;

  mutable std::mutex lock;  // faults, log, pushback, clock and path counts
  Faults faults;
  std::deque<RequestInfo> log;
  std::map<std::string, std::uint64_t> pathCounts;

  Pushback pushback;
  std::function<Time()> clock;  // empty: steady_clock
  std::chrono::steady_clock::duration clockOffset{};
  std::deque<Time> window;  // answered result and contact pages of the last minute
  Time blockedUntil{};      // a block is under way while Now() < blockedUntil
  BlockMode blockMode = BlockMode::Login;

  std::atomic<int> epoch{1};  // the state served, read once per request
  std::atomic<std::uint64_t> requests{0}, resultPages{0}, contactPages{0}, contactErrors{0}, notFound{0},
      blockedAnswers{0}, blocks{0};

  // Waits of delayed, slow and silent answers end when stopping is set.
  std::mutex waitLock;
  std::condition_variable wake;
  bool stopping = false;

  std::unique_ptr<httplib::Server> http;
  std::thread thread;
  std::thread outage;  // StopFor's: starts the server again
  std::atomic<bool> outageOver{false};
  bool outageListening = false;  // set by the outage thread before outageOver
  std::atomic<bool> listenEnded{false};
  int port = 0;

  Faults CurrentFaults() const {
    std::lock_guard<std::mutex> g(lock);
    return faults;
  }

  // Sleeps up to ms; false when the server stops meanwhile.
  bool Sleep(long ms) {
    std::unique_lock<std::mutex> g(waitLock);
    return !wake.wait_for(g, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  bool Stopping() {
    std::lock_guard<std::mutex> g(waitLock);
    return stopping;
  }

  // Holds a request without answering it until the server stops, the client
  // goes away or (whileSilentFault) the silent fault is switched off; then
  // cuts the connection so that nothing is ever sent on it.
  void HoldSilently(const httplib::Request& req, bool whileSilentFault) {
    const std::vector<Socket> own = ServerConnections(req.local_port, req.remote_port);
    const Socket fd = own.empty() ? platform::net::kNoSocket : own.front();
    while (true) {
      {
        std::unique_lock<std::mutex> g(waitLock);
        if (wake.wait_for(g, std::chrono::milliseconds(50), [this] { return stopping; })) break;
      }
      if (fd != platform::net::kNoSocket && PeerGone(fd)) break;
      if (whileSilentFault && !CurrentFaults().silent) break;
    }
    if (fd != platform::net::kNoSocket) platform::net::ShutdownBoth(fd);
  }

  // Cuts req's connection: a request the server stops in the middle of is
  // never answered (the empty page the handler would leave is not sent).
  void Cut(const httplib::Request& req) {
    for (Socket fd : ServerConnections(req.local_port, req.remote_port)) platform::net::ShutdownBoth(fd);
  }

  // The server's clock (call with lock held).
  Time Now() const { return (clock ? clock() : std::chrono::steady_clock::now()) + clockOffset; }

  struct Refusal {
    BlockMode mode;
    std::chrono::milliseconds left;
  };
  // Admits one result or contact page request: nullopt to answer it, or the
  // block that refuses it (starting one when the minute's limit is reached).
  std::optional<Refusal> Admit() {
    std::lock_guard<std::mutex> g(lock);
    const Time now = Now();
    auto left = [&] { return std::chrono::ceil<std::chrono::milliseconds>(blockedUntil - now); };
    if (now < blockedUntil) return Refusal{blockMode, left()};
    if (pushback.blockAfter <= 0) return std::nullopt;
    while (!window.empty() && now - window.front() >= std::chrono::minutes(1)) window.pop_front();
    if (window.size() >= static_cast<std::size_t>(pushback.blockAfter)) {
      blockedUntil = now + std::chrono::seconds(std::max(1, pushback.blockSeconds));
      blockMode = pushback.mode;
      window.clear();
      ++blocks;
      return Refusal{blockMode, left()};
    }
    window.push_back(now);
    return std::nullopt;
  }

  void CountPath(const std::string& path) {
    std::lock_guard<std::mutex> g(lock);
    ++pathCounts[path];
  }

  // Sends body bytes made by produce(offset, n, out) at bps bytes per
  // second: size bytes announced by Content-Length, of which the first limit
  // are sent before the connection closes, or (size 0) a chunked body that
  // never ends. Ends early at Stop or when the client goes away.
  void Drip(const httplib::Request& req, httplib::Response& res, long bps, std::size_t size,
            std::size_t limit, const char* type,
            std::function<void(std::size_t, std::size_t, std::string&)> produce);

  void Handle(const Directory& directory, const std::string& baseUrl, const httplib::Request& req,
              httplib::Response& res);
};

void SampleDirectory::Server::Drip(const httplib::Request& req, httplib::Response& res, long bps,
                                   std::size_t size, std::size_t limit, const char* type,
                                   std::function<void(std::size_t, std::size_t, std::string&)> produce) {
  // Pieces of about a twentieth of a second's worth, at least a byte.
  const auto piece = static_cast<std::size_t>(std::max(1L, bps / 20));
  const auto interval = std::chrono::milliseconds(static_cast<long long>(piece) * 1000 / bps);
  // The library does not hand the socket to the provider; without it a
  // client that left would only be noticed at the second failed write, up
  // to a few seconds later at a slow rate.
  const std::vector<Socket> own = ServerConnections(req.local_port, req.remote_port);
  const Socket fd = own.empty() ? platform::net::kNoSocket : own.front();
  auto send = [this, piece, interval, fd, produce = std::move(produce)](std::size_t offset, std::size_t room,
                                                                        httplib::DataSink& sink) {
    std::string bytes;
    produce(offset, std::min(piece, room), bytes);
    if (!sink.write(bytes.data(), bytes.size())) return false;
    // Wait for the next piece in short steps, watching for Stop and the client.
    const auto due = std::chrono::steady_clock::now() + interval;
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= due) return true;
      if (!Sleep(std::min<long>(50, std::chrono::ceil<std::chrono::milliseconds>(due - now).count())))
        return false;
      if (fd != platform::net::kNoSocket && PeerGone(fd)) return false;
    }
  };
  if (size == 0) {
    res.set_chunked_content_provider(
        type, [send](std::size_t offset, httplib::DataSink& sink) { return send(offset, SIZE_MAX, sink); });
    return;
  }
  res.set_content_provider(size, type,
                           [send, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (offset >= limit) return false;  // closes the connection
                             return send(offset, std::min(length, limit - offset), sink);
                           });
}

SampleDirectory::SampleDirectory(Options options)
    : options_(std::move(options)), server_(std::make_unique<Server>()) {
  server_->faults = options_.faults;
  server_->pushback = options_.pushback;
  server_->port = options_.port;
  server_->epoch = std::clamp(options_.epoch, 1, 2);
  directory_ = std::make_unique<Directory>(options_.seed, options_.companiesPerSearch, CompanyHost(),
                                           options_.overlappingSearches);
  directory_->SetGenuinePages(options_.genuine);
}

SampleDirectory::~SampleDirectory() {
  if (server_->outage.joinable()) server_->outage.join();
  Stop();
}

bool SampleDirectory::Running() const { return server_->http != nullptr; }

bool SampleDirectory::Start() {
  Server& s = *server_;
  if (s.http) return false;
  auto http = std::make_unique<httplib::Server>();
  http->new_task_queue = [] { return new httplib::ThreadPool(16); };
  http->set_keep_alive_timeout(2);
  // The library's default also sets SO_REUSEPORT, which would let a second
  // server share a busy port silently; a busy port must fail Start instead.
  http->set_socket_options([](socket_t sock) { platform::net::ReuseAddress(static_cast<Socket>(sock)); });

  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    server_->Handle(*directory_, BaseUrl(), req, res);
  };
  http->Get(".*", handler);
  http->Post(".*", handler);
  // The library refuses a POST without Content-Length before routing it; a
  // request without Content-Length or Transfer-Encoding has no body, so such
  // a POST (curl -X POST sends one) is answered here.
  http->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
      return httplib::Server::HandlerResponse::Unhandled;
    server_->Handle(*directory_, BaseUrl(), req, res);
    return httplib::Server::HandlerResponse::Handled;
  });

  int port = options_.port;
  if (port == 0) {
    port = http->bind_to_any_port(options_.host);
    if (port <= 0) return false;
  } else if (!http->bind_to_port(options_.host, port)) {
    return false;
  }
  s.port = port;
  RaiseBacklog(port);
  // Started again on the same port, the directory stays as it was (the
  // companies known to have left included).
  if (directory_->CompanyHost() != CompanyHost()) {
    directory_ = std::make_unique<Directory>(options_.seed, options_.companiesPerSearch, CompanyHost(),
                                             options_.overlappingSearches);
    directory_->SetGenuinePages(options_.genuine);
  }
  {
    std::lock_guard<std::mutex> g(s.waitLock);
    s.stopping = false;
  }
  s.listenEnded = false;
  s.http = std::move(http);
  httplib::Server* raw = s.http.get();
  s.thread = std::thread([raw, &s] {
    // A client that goes away while an answer is being written must not
    // end the process: writes to its socket fail with EPIPE instead. The
    // library's worker threads are started from here and inherit the mask.
    platform::net::BlockBrokenPipeSignal();
    raw->listen_after_bind();
    s.listenEnded = true;
  });
  // Stop only works once the library's loop runs.
  while (!raw->is_running() && !s.listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (s.listenEnded) {
    s.thread.join();
    s.http.reset();
    return false;
  }
  return true;
}

void SampleDirectory::Stop() {
  Server& s = *server_;
  if (!s.http) return;
  {
    std::lock_guard<std::mutex> g(s.waitLock);
    s.stopping = true;
  }
  s.http->stop();  // closes the listening socket; the loop then joins its workers
  // Cut every open connection first, so that held requests (silent, slow)
  // release their workers without sending anything, and idle keep-alive
  // connections do not hold a worker until their time-out.
  for (Socket fd : ServerConnections(s.port, -1)) platform::net::ShutdownBoth(fd);
  s.wake.notify_all();
  s.thread.join();
  s.http.reset();
}

int SampleDirectory::Port() const { return server_->port; }

bool SampleDirectory::Restart() {
  if (server_->http) return false;
  const int wanted = options_.port;
  options_.port = server_->port;
  const bool started = Start();
  options_.port = wanted;
  return started;
}

bool SampleDirectory::StopFor(std::chrono::milliseconds down) {
  Server& s = *server_;
  if (!s.http) return false;
  if (s.outage.joinable()) {
    if (!s.outageOver) return false;
    s.outage.join();
  }
  Stop();
  s.outageOver = false;
  s.outage = std::thread([this, down] {
    std::this_thread::sleep_for(down);
    server_->outageListening = Restart();
    server_->outageOver = true;
  });
  return true;
}

bool SampleDirectory::WaitOutageOver() {
  Server& s = *server_;
  if (!s.outage.joinable()) return Running();
  s.outage.join();
  return s.outageListening;
}

std::string SampleDirectory::BaseUrl() const { return "http://" + CompanyHost(); }

std::string SampleDirectory::CompanyHost() const {
  if (!options_.advertisedHost.empty()) return options_.advertisedHost;
  const std::string host = options_.host.empty() || options_.host == "0.0.0.0" ? "127.0.0.1" : options_.host;
  return host + ":" + std::to_string(server_->port);
}

void SampleDirectory::SetFaults(const Faults& faults) {
  {
    std::lock_guard<std::mutex> g(server_->lock);
    server_->faults = faults;
  }
  server_->wake.notify_all();
}

Faults SampleDirectory::GetFaults() const { return server_->CurrentFaults(); }

void SampleDirectory::SetPushback(const Pushback& pushback) {
  std::lock_guard<std::mutex> g(server_->lock);
  server_->pushback = pushback;
}

Pushback SampleDirectory::GetPushback() const {
  std::lock_guard<std::mutex> g(server_->lock);
  return server_->pushback;
}

void SampleDirectory::SetBlock(BlockMode mode, std::chrono::milliseconds length) {
  Server& s = *server_;
  std::lock_guard<std::mutex> g(s.lock);
  s.blockMode = mode;
  s.blockedUntil = s.Now() + length;
  s.window.clear();
  ++s.blocks;
}

void SampleDirectory::LiftBlock() {
  Server& s = *server_;
  std::lock_guard<std::mutex> g(s.lock);
  s.blockedUntil = {};
  s.window.clear();
}

bool SampleDirectory::Blocked() const { return BlockLeft().count() > 0; }

std::chrono::milliseconds SampleDirectory::BlockLeft() const {
  const Server& s = *server_;
  std::lock_guard<std::mutex> g(s.lock);
  const Server::Time now = s.Now();
  if (now >= s.blockedUntil) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(s.blockedUntil - now);
}

void SampleDirectory::SetClock(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard<std::mutex> g(server_->lock);
  server_->clock = std::move(now);
}

void SampleDirectory::AdvanceClock(std::chrono::milliseconds by) {
  std::lock_guard<std::mutex> g(server_->lock);
  server_->clockOffset += by;
}

std::map<std::string, std::uint64_t> SampleDirectory::PathCounts() const {
  std::lock_guard<std::mutex> g(server_->lock);
  return server_->pathCounts;
}

std::uint64_t SampleDirectory::CountFor(std::string_view targetOrUrl) const {
  const std::string path = PathOf(targetOrUrl);
  std::lock_guard<std::mutex> g(server_->lock);
  auto it = server_->pathCounts.find(path);
  return it == server_->pathCounts.end() ? 0 : it->second;
}

void SampleDirectory::SetEpoch(int epoch) { server_->epoch = std::clamp(epoch, 1, 2); }

int SampleDirectory::Epoch() const { return server_->epoch; }

std::vector<std::string> SampleDirectory::ExpectedRefinements(const SearchKey& key) const {
  return directory_->Refinements(directory_->MakeSearch(key, Epoch()));
}

int SampleDirectory::ExpectedPageCount(const SearchKey& key, std::string_view refinement) const {
  return directory_->PageCount(directory_->MakeSearch(key, Epoch()), refinement);
}

std::vector<ListingEntry> SampleDirectory::ExpectedEntries(const SearchKey& key) const {
  return directory_->Entries(directory_->MakeSearch(key, Epoch()));
}

std::vector<ContactRecord> SampleDirectory::ExpectedRecords(const SearchKey& key) const {
  return directory_->Records(directory_->MakeSearch(key, Epoch()));
}

std::string SampleDirectory::SearchUrl(const SearchKey& key, int page, std::string_view refinement) const {
  return ResultPageUrl(BaseUrl(), SearchRequest{key.keyword, key.province, key.city}, page, refinement);
}

std::vector<ListingEntry> SampleDirectory::ExpectedJobEntries(const std::vector<SearchKey>& searches) const {
  std::vector<ListingEntry> out;
  std::set<std::string> seen;
  for (const SearchKey& key : searches)
    for (ListingEntry& e : directory_->Entries(directory_->MakeSearch(key, Epoch())))
      if (seen.insert(e.contactUrl).second) out.push_back(std::move(e));
  return out;
}

std::vector<ContactRecord> SampleDirectory::ExpectedJobRecords(const std::vector<SearchKey>& searches) const {
  std::vector<ContactRecord> out;
  std::set<std::string> seen;
  for (const SearchKey& key : searches) {
    const Search s = directory_->MakeSearch(key, Epoch());
    const std::vector<ListingEntry> entries = directory_->Entries(s);
    // In step with the entries (a company that left gives none).
    std::vector<std::optional<ContactRecord>> records = directory_->RecordsByEntry(s);
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (seen.insert(entries[i].contactUrl).second && records[i]) out.push_back(std::move(*records[i]));
  }
  return out;
}

std::vector<CompanyChange> SampleDirectory::ExpectedChanges(const SearchKey& key) const {
  return directory_->Changes(key);
}

std::vector<GoneCompany> SampleDirectory::ExpectedGone(const SearchKey& key) const {
  return directory_->Gone(key);
}

std::vector<ContactRecord> SampleDirectory::ExpectedNew(const SearchKey& key) const {
  return directory_->NewRecords(key);
}

std::vector<CompanyChange> SampleDirectory::ExpectedJobChanges(const std::vector<SearchKey>& searches) const {
  std::vector<CompanyChange> out;
  std::set<std::string> seen;
  // A company counts where the job's walk of epoch 1 meets it first.
  for (const SearchKey& key : searches) {
    const Search s = directory_->MakeSearch(key, 1);
    std::vector<CompanyChange> changes = directory_->Changes(key);
    std::map<std::string, CompanyChange*> byUrl;
    for (CompanyChange& c : changes) byUrl[c.contactUrl] = &c;
    for (const ListingEntry& e : directory_->Entries(s)) {
      if (!seen.insert(e.contactUrl).second) continue;
      if (auto it = byUrl.find(e.contactUrl); it != byUrl.end()) out.push_back(std::move(*it->second));
    }
  }
  return out;
}

std::vector<GoneCompany> SampleDirectory::ExpectedJobGone(const std::vector<SearchKey>& searches) const {
  std::vector<GoneCompany> out;
  std::set<std::string> seen;
  for (const SearchKey& key : searches) {
    std::vector<GoneCompany> gone = directory_->Gone(key);
    std::map<std::string, GoneCompany*> byUrl;
    for (GoneCompany& g : gone) byUrl[g.contactUrl] = &g;
    for (const ListingEntry& e : directory_->Entries(directory_->MakeSearch(key, 1))) {
      if (!seen.insert(e.contactUrl).second) continue;
      if (auto it = byUrl.find(e.contactUrl); it != byUrl.end()) out.push_back(std::move(*it->second));
    }
  }
  return out;
}

std::vector<ContactRecord> SampleDirectory::ExpectedJobNew(const std::vector<SearchKey>& searches) const {
  // New companies are listed by one search each, but a job may name a
  // search twice.
  std::vector<ContactRecord> out;
  std::set<std::string> seen;
  for (const SearchKey& key : searches) {
    const Search s = directory_->MakeSearch(key, 2);
    const std::vector<ListingEntry> entries = directory_->Entries(s);
    const std::vector<std::optional<ContactRecord>> records = directory_->RecordsByEntry(s);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const bool fresh = NewInSecondState(*directory_, entries[i].contactUrl);
      if (fresh && seen.insert(entries[i].contactUrl).second && records[i]) out.push_back(*records[i]);
    }
  }
  return out;
}

bool SampleDirectory::ContactPageFails(std::string_view contactUrl) const {
  int status = 0;
  return directory_->ContactFails(contactUrl, GetFaults().contactErrorShare, status);
}

int SampleDirectory::ContactErrorStatus(std::string_view contactUrl) const {
  int status = 0;
  return directory_->ContactFails(contactUrl, GetFaults().contactErrorShare, status) ? status : 0;
}

bool SampleDirectory::ExpectedNoResults(const SearchKey& key) const {
  return directory_->NoResults(directory_->MakeSearch(key, Epoch()));
}

Page SampleDirectory::Answer(std::string_view target) const {
  return Route(*directory_, target, GetFaults(), Epoch()).page;
}

Counters SampleDirectory::GetCounters() const {
  const Server& s = *server_;
  Counters c;
  c.requests = s.requests;
  c.resultPages = s.resultPages;
  c.contactPages = s.contactPages;
  c.contactErrors = s.contactErrors;
  c.notFound = s.notFound;
  c.blockedAnswers = s.blockedAnswers;
  c.blocks = s.blocks;
  return c;
}

void SampleDirectory::ResetCounters() {
  Server& s = *server_;
  s.requests = s.resultPages = s.contactPages = s.contactErrors = s.notFound = s.blockedAnswers = s.blocks =
      0;
  std::lock_guard<std::mutex> g(s.lock);
  s.pathCounts.clear();
}

std::vector<RequestInfo> SampleDirectory::Requests() const {
  std::lock_guard<std::mutex> g(server_->lock);
  return {server_->log.begin(), server_->log.end()};
}

void SampleDirectory::Server::Handle(const Directory& directory, const std::string& baseUrl,
                                     const httplib::Request& req, httplib::Response& res) {
  Server& s = *this;
  ++s.requests;
  RequestInfo info;
  info.method = req.method;
  info.target = req.target;
  info.version = req.version;
  for (const auto& [name, value] : req.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
      continue;
    info.headers.emplace_back(name, value);
  }
  info.bodyLength = req.body.size();
  const Faults faults = [&] {
    std::lock_guard<std::mutex> g(s.lock);
    s.log.push_back(info);
    if (s.log.size() > kLogLimit) s.log.pop_front();
    return s.faults;
  }();

  if (faults.silent) return s.HoldSilently(req, true);
  if (faults.delayMs > 0 && !s.Sleep(faults.delayMs)) return s.Cut(req);

  auto [path, query] = SplitTarget(req.target);
  if (path == "/echo") {
    std::string body = info.method + " " + info.target + " " + info.version + "\n";
    for (const auto& [name, value] : info.headers) body += name + ": " + value + "\n";
    body += "body-length: " + std::to_string(info.bodyLength) + "\n";
    res.set_content(body, kTextType);
    return;
  }
  if (path == "/fault/silent") return s.HoldSilently(req, false);
  if (path == "/fault/slow") {
    if (!s.Sleep(static_cast<long>(QueryNumber(query, "ms", 5000, 0, 3600000)))) return s.Cut(req);
    res.set_content("slow", kTextType);
    return;
  }
  if (path == "/fault/redirect") {
    std::string to = QueryValue(query, "to");
    // Only a path on this server, and nothing that could break the header.
    const bool plain = std::all_of(to.begin(), to.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    if (to.empty() || to[0] != '/' || !plain) to = "/fault/empty";
    res.set_redirect(baseUrl + to, 302);
    return;
  }
  if (path == "/fault/drop") {
    auto body = std::make_shared<std::string>(BigBody(100000));
    res.set_content_provider(body->size(), kTextType,
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::size_t half = body->size() / 2;
                               if (offset >= half) return false;
                               sink.write(body->data() + offset, std::min(length, half - offset));
                               return true;
                             });
    return;
  }

  if (path == "/fault/drip") {
    const long bps = static_cast<long>(QueryNumber(query, "bps", 1, 1, 100000000));
    const long long bytes = QueryNumber(query, "bytes", 0, 0, 1LL << 40);
    const std::string given = QueryValue(query, "bytes");
    if (!given.empty() && bytes == 0) {  // nothing to drip
      res.set_content("", kTextType);
      return;
    }
    const auto size = static_cast<std::size_t>(bytes);
    s.Drip(req, res, bps, size, size, kTextType, AppendLines);
    return;
  }
  if (path == "/fault/endless") {
    res.set_chunked_content_provider(kTextType, [&s](std::size_t offset, httplib::DataSink& sink) {
      if (s.Stopping()) return false;
      std::string bytes;
      AppendLines(offset, 1 << 16, bytes);
      return sink.write(bytes.data(), bytes.size());
    });
    return;
  }
  if (path == "/login") {
    res.set_content(LoginPage(), kHtmlType);
    return;
  }

  Routed r = Route(directory, req.target, faults, s.epoch);
  const bool page = r.cls == PageClass::Result || r.cls == PageClass::Contact;
  if (page) {
    if (std::optional<Server::Refusal> refusal = s.Admit()) {
      ++s.blockedAnswers;
      switch (refusal->mode) {
        case BlockMode::Login:
          res.set_content(LoginPage(), kHtmlType);
          break;
        case BlockMode::Redirect:
          res.set_redirect(baseUrl + "/login?from=" + UrlEncodeStrict(req.target), 302);
          break;
        case BlockMode::TooManyRequests: {
          res.status = 429;
          const long long seconds = (refusal->left.count() + 999) / 1000;
          res.set_header("Retry-After", std::to_string(std::max(1LL, seconds)));
          res.set_content(TooManyPage(), kHtmlType);
          break;
        }
      }
      return;
    }
  }
  if (r.directoryPage && r.page.status == 200) s.CountPath(path);
  switch (r.cls) {
    case PageClass::Result:
      ++s.resultPages;
      break;
    case PageClass::Contact:
      ++s.contactPages;
      if (r.contactError) ++s.contactErrors;
      break;
    case PageClass::NotFound:
      ++s.notFound;
      break;
    case PageClass::Other:
      break;
  }
  res.status = r.page.status;
  if (faults.dripBytesPerSecond > 0 && page && r.page.status == 200 && !r.page.body.empty()) {
    auto body = std::make_shared<std::string>(std::move(r.page.body));
    const std::size_t limit = faults.dropMidBody ? body->size() / 2 : body->size();
    s.Drip(req, res, faults.dripBytesPerSecond, body->size(), limit, kHtmlType,
           [body](std::size_t offset, std::size_t n, std::string& out) { out.append(*body, offset, n); });
    return;
  }
  if (faults.dropMidBody && page && r.page.status == 200 && !r.page.body.empty()) {
    auto body = std::make_shared<std::string>(std::move(r.page.body));
    res.set_content_provider(body->size(), r.page.contentType,
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::size_t half = body->size() / 2;
                               if (offset >= half) return false;
                               sink.write(body->data() + offset, std::min(length, half - offset));
                               return true;
                             });
    return;
  }
  res.set_content(r.page.body, r.page.contentType);
}

}  // namespace nalvex::sample
