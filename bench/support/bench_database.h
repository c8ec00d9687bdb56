// A PostgreSQL database of its own for a benchmark, made with the store's
// tables, on the server named by PGHOST, PGPORT, PGUSER (scripts/bench
// starts a throwaway one with pg_virtualenv).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "store/pg_client.h"
#include "store/pg_store.h"

namespace nalvex::bench {

inline std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v == nullptr ? fallback : v;
}

struct BenchDatabase {
  std::string name;
  std::string url;    // postgresql://USER@HOST:PORT/NAME
  std::string error;  // why there is none
  explicit BenchDatabase(const std::string& prefix) {
    if (Env("PGHOST").empty() || Env("PGPORT").empty() || Env("PGUSER").empty()) {
      error = "no PostgreSQL server: run through scripts/bench (pg_virtualenv)";
      return;
    }
    name = prefix + std::to_string(::getpid());
    std::string why;
    pg::Error err;
    auto admin = pg::Connection::Open(*pg::ParseUrl(Url(Env("PGDATABASE", "postgres")), &why), {}, &err);
    if (admin == nullptr ||
        !admin->Run("CREATE DATABASE " + name + " ENCODING 'UTF8' TEMPLATE template0", &err)) {
      error = err.reason;
      return;
    }
    url = Url(name);
    if (!CreatePgStore(url, {}, &err)) error = err.reason;
  }
  // The URL of database db on the server, through port instead of PGPORT
  // when given.
  static std::string Url(const std::string& db, const std::string& port = Env("PGPORT")) {
    return "postgresql://" + Env("PGUSER") + "@" + Env("PGHOST") + ":" + port + "/" + db;
  }
};

}  // namespace nalvex::bench
