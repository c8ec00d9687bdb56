// The PostgreSQL server the store tests use, and tools to disturb it.
//
// scripts/test runs these tests inside pg_virtualenv, which starts a
// throwaway cluster and sets PGHOST, PGPORT, PGUSER, PGPASSWORD and
// PGDATABASE; without them a test skips. Each test works in a database of
// its own, made and dropped by ScratchDatabase.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"
#include "store/pg_client.h"

namespace nalvex::testing {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// True when the environment names a server to test against.
inline bool HavePgServer() {
  return !Env("PGHOST").empty() && !Env("PGPORT").empty() && !Env("PGUSER").empty();
}

#define NALVEX_REQUIRE_PG()                                                                             \
  do {                                                                                                  \
    if (!::nalvex::testing::HavePgServer())                                                             \
      GTEST_SKIP() << "no PostgreSQL server: run under pg_virtualenv (PGHOST, PGPORT, PGUSER not set)"; \
  } while (0)

// A URL for database db on the test server (through host:port when given).
inline std::string PgUrl(const std::string& db, int port = 0, const std::string& host = "") {
  return "postgresql://" + Env("PGUSER") + "@" + (host.empty() ? Env("PGHOST") : host) + ":" +
         (port == 0 ? Env("PGPORT") : std::to_string(port)) + "/" + db;
}

inline pg::Url PgAdminUrl() {
  std::string reason;
  const std::string db = Env("PGDATABASE").empty() ? "postgres" : Env("PGDATABASE");
  return *pg::ParseUrl(PgUrl(db), &reason);
}

// A connection for the test's own statements; aborts the test on failure.
inline std::unique_ptr<pg::Connection> PgConnect(const std::string& url) {
  std::string reason;
  auto parsed = pg::ParseUrl(url, &reason);
  if (!parsed) throw std::runtime_error(reason);
  pg::Error error;
  auto conn = pg::Connection::Open(*parsed, {}, &error);
  if (conn == nullptr) throw std::runtime_error(error.reason);
  return conn;
}

// The first value of the first row of sql as text; throws on failure.
inline std::string PgValue(pg::Connection& conn, const std::string& sql) {
  pg::Error error;
  auto rows = conn.Exec(sql, {}, &error);
  if (!rows) throw std::runtime_error(sql + ": " + error.reason);
  return rows->Rows() > 0 ? rows->Text(0, 0) : "";
}

// A fresh database for one test, dropped (with its sessions) at the end.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const std::string& encoding = "UTF8") {
    static std::atomic<int> counter{0};
    name_ = "nalvex_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    auto admin = pg::Connection::Open(PgAdminUrl(), {}, nullptr);
    if (admin == nullptr) throw std::runtime_error("cannot reach the test server");
    PgValue(*admin, "CREATE DATABASE " + name_ + " ENCODING '" + encoding +
                        "' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'");
  }
  ~ScratchDatabase() {
    auto admin = pg::Connection::Open(PgAdminUrl(), {}, nullptr);
    if (admin != nullptr) {
      pg::Error ignored;
      admin->Run("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", &ignored);
    }
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& Name() const { return name_; }
  std::string Url() const { return PgUrl(name_); }

 private:
  std::string name_;
};

// The throwaway cluster's control: only when it is one (pg_virtualenv -t
// sets PG_CLUSTER_CONF_ROOT), so that no test ever stops a real server.
inline bool CanStopCluster() { return !Env("PG_CLUSTER_CONF_ROOT").empty() && !Env("PGVERSION").empty(); }
inline bool ClusterCtl(const std::string& action) {
  const std::string cmd = "pg_ctlcluster " + Env("PGVERSION") + " regress " + action +
                          (action == "stop" ? " -m fast" : "") + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A free TCP port on 127.0.0.1 with nothing listening on it.
namespace net = platform::net;

inline int ClosedPort() {
  const net::Socket s = net::ListenOnLoopback(0, 1);
  const int port = net::LocalPort(s);
  net::Close(s);
  return port;
}

// A TCP relay on 127.0.0.1 to the test server. When armed with a marker, the
// first client message holding it is passed on to the server, and then the
// client's side of that connection is cut before any answer comes back: the
// server does the work, the client never hears of it. The server's side is
// held open a moment longer so that the server finishes undisturbed.
class CuttingProxy {
 public:
  CuttingProxy() {
    listen_ = net::ListenOnLoopback(0, 16);
    if (listen_ == net::kNoSocket) throw std::runtime_error("proxy: cannot listen");
    port_ = net::LocalPort(listen_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~CuttingProxy() {
    stop_ = true;
    acceptor_.join();  // no relay is added after this
    for (auto& t : relays_) t.join();
    net::Close(listen_);
  }

  int Port() const { return port_; }
  void CutOnceAfter(std::string marker) {
    std::lock_guard lock(mutex_);
    marker_ = std::move(marker);
  }
  int Cuts() const { return cuts_; }

 private:
  void Accept() {
    while (!stop_) {
      if (!net::WaitReadable(listen_, 100)) continue;
      const net::Socket client = net::Accept(listen_);
      if (client == net::kNoSocket) continue;
      std::lock_guard lock(mutex_);
      relays_.emplace_back([this, client] { Relay(client); });
    }
  }

  void Relay(net::Socket client) {
    const net::Socket server = net::ConnectToLoopback(std::atoi(Env("PGPORT").c_str()));
    if (server == net::kNoSocket) {
      net::Close(client);
      return;
    }
    char buf[65536];
    bool open = true;
    while (open && !stop_) {
      const net::Socket both[2] = {client, server};
      bool ready[2] = {false, false};
      if (net::WaitReadable(both, ready, 2, 100) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (!ready[i]) continue;
        const net::Socket from = i == 0 ? client : server, to = i == 0 ? server : client;
        const long n = net::Receive(from, buf, sizeof buf);
        if (n <= 0 || net::Send(to, buf, static_cast<size_t>(n)) != n) {
          open = false;
          break;
        }
        if (i == 0 && ShouldCut(std::string_view(buf, static_cast<size_t>(n)))) {
          net::ShutdownBoth(client);
          net::Close(client);
          client = net::kNoSocket;
          std::this_thread::sleep_for(std::chrono::milliseconds(1000));
          open = false;
        }
      }
    }
    if (client != net::kNoSocket) net::Close(client);
    net::Close(server);
  }

  bool ShouldCut(std::string_view chunk) {
    std::lock_guard lock(mutex_);
    if (marker_.empty() || chunk.find(marker_) == std::string_view::npos) return false;
    marker_.clear();
    ++cuts_;
    return true;
  }

  platform::net::Socket listen_ = platform::net::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> cuts_{0};
  std::mutex mutex_;
  std::string marker_;
  std::thread acceptor_;
  std::vector<std::thread> relays_;
};

}  // namespace nalvex::testing
