#include "store/pg_client.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

namespace nalvex::pg {

namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

// Gives -1 for a character that is no hex digit, so callers must test the sign before using the
// value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns each %XX into one byte: "a%2Fb" gives "a/b", since 2 * 16 + 15 = 47 is '/'. A '+' stays a
// '+'. A '%' without two hex digits after it refuses the whole text.
std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // The decoded parts reach libpq as C strings, where a NUL from %00 would silently cut the name
  // or password short.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// Server states in which a new attempt shortly after may well succeed.
bool IsTransientSqlState(std::string_view state) {
  // 08 is matched as a class, so 08006 and 08001 both count. The others are matched whole, because
  // their classes also hold states a retry does not cure, such as 57014 (query canceled).
  return state.starts_with("08")  // connection exception
         || state == "57P01"      // admin_shutdown (terminated, server stopping)
         || state == "57P02"      // crash_shutdown
         || state == "57P03"      // cannot_connect_now (starting up)
         || state == "53300";     // too_many_connections
}

// libpq ends its messages with a newline, which would break up the longer reasons built around
// them.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A connection attempt that failed: did the server answer and refuse (final),
// or was it not reachable, or not ready (worth another try)? libpq gives no
// SQLSTATE for a failed start-up, so this reads its message: a server that
// answered says FATAL, and its transient refusals have known texts.
ErrorKind ClassifyConnectFailure(pg_conn* conn, const std::string& message) {
  // The server asked for a password and none was at hand; asking again gives the same answer, so
  // this is final whatever the message says.
  if (conn != nullptr && PQconnectionNeedsPassword(conn)) return ErrorKind::kOther;
  const bool serverAnswered = message.find("FATAL") != std::string::npos;
  if (!serverAnswered) return ErrorKind::kConnection;
  for (std::string_view transient :
       {"the database system is starting up", "the database system is shutting down",
        "the database system is in recovery mode", "too many clients", "terminating connection"}) {
    if (message.find(transient) != std::string::npos) return ErrorKind::kConnection;
  }
  return ErrorKind::kOther;
}

}  // namespace

// Copies well-formed sequences and puts U+FFFD in place of each byte that starts none, moving on
// by one byte so that a good character right after a bad one survives. The bytes E0 80 80 (an
// overlong form) become three U+FFFD.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (b < 0x80) {
      out += s[i++];
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= s.size();
    // The shift leaves the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3, 0x07 for
    // 4. For C3 A9 this gives 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = ok ? (b & (0x7F >> len)) : 0;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses what has the right bit pattern but is still not UTF-8: a value that fits a shorter
    // form (below min), one past U+10FFFF, and the surrogates.
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool LooksLikeUrl(std::string_view text) {
  return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                     [&](std::string_view scheme) { return text.starts_with(scheme); });
}

// Splits by position first and decodes the user, password and database afterwards, so an escaped
// delimiter cannot move a boundary. The host is taken as written. On failure reason gets a text
// without the URL's own contents, so a password cannot leak through it.
std::optional<Url> ParseUrl(std::string_view text, std::string* reason) {
  auto fail = [&](const std::string& why) -> std::optional<Url> {
    if (reason != nullptr) *reason = why;
    return std::nullopt;
  };
  std::string_view rest;
  for (std::string_view scheme : kSchemes) {
    // Neither scheme is a prefix of the other, so at most one matches; with no match rest stays
    // empty and the next check refuses the text.
    if (text.starts_with(scheme)) rest = text.substr(scheme.size());
  }
  if (!LooksLikeUrl(text)) return fail("not a PostgreSQL URL (postgresql://USER@HOST[:PORT]/DB)");
  // This looks at the whole rest, so a '?' or '#' in a password must be written %3F or %23.
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return fail("a PostgreSQL URL here takes no options after '?': postgresql://USER@HOST[:PORT]/DB");
  }
  // The first slash ends the authority, so a slash in a password must be written %2F.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash + 1 >= rest.size()) {
    return fail("the URL names no database: postgresql://USER@HOST[:PORT]/DB");
  }
  std::string_view authority = rest.substr(0, slash);
  const std::string_view dbPart = rest.substr(slash + 1);
  Url url;
  // The last '@' separates the host, so a raw '@' in a password is accepted: "u:p@q@db1" gives
  // user u, password p@q and host db1.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    // The first colon ends the user name; later ones belong to the password.
    const std::size_t colon = userInfo.find(':');
    auto user = PercentDecode(userInfo.substr(0, colon));
    if (!user) return fail("the URL's user name is not valid");
    url.user = *user;
    if (colon != std::string_view::npos) {
      auto password = PercentDecode(userInfo.substr(colon + 1));
      if (!password) return fail("the URL's password is not valid");
      url.password = *password;
    }
  }
  std::string_view portText;
  // An IPv6 address needs brackets because its colons would be read as the start of a port:
  // "[::1]:5433" gives host ::1 and port 5433. The brackets are not kept in url.host.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("the URL's host is not valid");
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("the URL's host is not valid");
      portText = after.substr(1);
      if (portText.empty()) return fail("the URL's port is not a number from 1 to 65535");
    }
  } else {
    const std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return fail("the URL's port is not a number from 1 to 65535");
    }
  }
  if (url.host.empty()) return fail("the URL names no host: postgresql://USER@HOST[:PORT]/DB");
  if (!portText.empty()) {
    // At most five digits keeps the number within 99999, so atoi cannot overflow before the range
    // check. Without a port, url.port keeps its initial value.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string_view::npos) {
      return fail("the URL's port is not a number from 1 to 65535");
    }
    url.port = std::atoi(std::string(portText).c_str());
    if (url.port < 1 || url.port > 65535) return fail("the URL's port is not a number from 1 to 65535");
  }
  auto db = PercentDecode(dbPart);
  // The check runs on the decoded name, so it refuses both "a/b" and "a%2Fb".
  if (!db || db->empty() || db->find('/') != std::string::npos)
    return fail("the URL's database name is not valid");
  url.database = *db;
  return url;
}

std::string Location(const Url& url) {
  std::string out = "postgresql://";
  if (!url.user.empty()) out += url.user + "@";
  // Puts back the brackets that ParseUrl removed, so that the port can still be told from an IPv6
  // address.
  out += url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  out += ":" + std::to_string(url.port) + "/" + url.database;
  return out;
}

// --- Result

Result::Result(pg_result* result) : result_(result) {}
Result::~Result() { PQclear(result_); }
Result::Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
Result& Result::operator=(Result&& other) noexcept {
  if (this != &other) {
    PQclear(result_);
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}
int Result::Rows() const { return result_ == nullptr ? 0 : PQntuples(result_); }
int Result::Columns() const { return result_ == nullptr ? 0 : PQnfields(result_); }
bool Result::IsNull(int row, int column) const {
  return result_ == nullptr || PQgetisnull(result_, row, column) != 0;
}
std::string Result::Text(int row, int column) const {
  if (IsNull(row, column)) return {};
  return std::string(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
}
std::int64_t Result::Int(int row, int column) const {
  if (IsNull(row, column)) return 0;
  return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
}
std::int64_t Result::Affected() const {
  const char* n = result_ == nullptr ? nullptr : PQcmdTuples(result_);
  return n == nullptr || *n == '\0' ? 0 : std::strtoll(n, nullptr, 10);
}

// --- Connection

std::unique_ptr<Connection> Connection::Open(const Url& url, const ConnectOptions& options, Error* error) {
  const std::string port = std::to_string(url.port);
  // At least 1, because libpq takes a connect_timeout of 0 as waiting without limit.
  const std::string timeout = std::to_string(std::max<std::int64_t>(1, options.connectTimeout.count()));
  // keys and values are parallel arrays and must stay in step. They hold bare pointers, so port,
  // timeout and userTimeout have to live until PQconnectdbParams returns. With these keepalive
  // values an idle connection to a dead peer is dropped after about 10 + 3 * 5 = 25 s.
  std::vector<const char*> keys = {"host",
                                   "port",
                                   "user",
                                   "dbname",
                                   "connect_timeout",
                                   "client_encoding",
                                   "application_name",
                                   "keepalives",
                                   "keepalives_idle",
                                   "keepalives_interval",
                                   "keepalives_count"};
  std::vector<const char*> values = {url.host.c_str(),
                                     port.c_str(),
                                     url.user.empty() ? nullptr : url.user.c_str(),  // NULL: libpq's default
                                     url.database.c_str(),
                                     timeout.c_str(),
                                     "UTF8",
                                     "nalvex",
                                     "1",
                                     "10",
                                     "5",
                                     "3"};
  const std::string userTimeout = std::to_string(std::max<std::int64_t>(0, options.tcpUserTimeout.count()));
  keys.push_back("tcp_user_timeout");
  values.push_back(userTimeout.c_str());
  // When the key is left out, libpq turns to its own sources, such as PGPASSWORD or the password
  // file.
  if (!url.password.empty()) {
    keys.push_back("password");
    values.push_back(url.password.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  // The final 0 turns off dbname expansion: a database name holding '=' or looking like a URL
  // stays a plain name and cannot override the other settings.
  pg_conn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    const std::string message = Trimmed(conn == nullptr ? "out of memory" : PQerrorMessage(conn));
    if (error != nullptr) {
      error->kind = ClassifyConnectFailure(conn, message);
      error->sqlstate.clear();
      error->reason = ValidUtf8("cannot connect to " + Location(url) + ": " + message);
    }
    // libpq wants PQfinish even after a failed attempt. It comes last because the classification
    // above still reads conn.
    PQfinish(conn);
    return nullptr;
  }
  // Server notices (e.g. "already exists, skipping") are not for the terminal.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  if (error != nullptr) *error = Error{};
  return std::unique_ptr<Connection>(new Connection(conn));
}

Connection::~Connection() { PQfinish(conn_); }

// broken_ covers what PQstatus cannot see: a socket that is still up but whose pipeline was left
// half read.
bool Connection::Ok() const { return conn_ != nullptr && !broken_ && PQstatus(conn_) == CONNECTION_OK; }
int Connection::BackendPid() const { return conn_ == nullptr ? 0 : PQbackendPID(conn_); }

// Runs one statement with its values sent apart from the SQL. The server infers the parameter
// types, and results are asked for as text (the last 0), which Text and Int rely on. An empty
// return means err says why.
std::optional<Result> Connection::Exec(std::string_view sql, std::span<const Param> params, Error* error) {
  Error local;
  Error& err = error != nullptr ? *error : local;
  err = Error{};
  if (!Ok()) {
    err.kind = ErrorKind::kConnection;
    err.reason = "the connection to the database was lost";
    return std::nullopt;
  }
  std::vector<const char*> values;
  if (!Values(params, values, err)) return std::nullopt;
  const std::string statement(sql);
  return Finish(PQexecParams(conn_, statement.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0),
                err);
}

// Fills values with pointers into the params, not copies, so the params must stay alive until the
// statement has been sent. An absent value becomes a null pointer, which libpq sends as SQL NULL.
bool Connection::Values(std::span<const Param> params, std::vector<const char*>& values, Error& error) {
  values.clear();
  values.reserve(params.size());
  for (const Param& p : params) {
    const auto& v = p.Value();
    // A text value ends at its first NUL on its way to the server, which
    // would store a cut value: such a value is refused instead.
    if (v && v->find('\0') != std::string::npos) {
      error.kind = ErrorKind::kOther;
      error.reason = "a text value holds a NUL character, which PostgreSQL cannot store";
      return false;
    }
    values.push_back(v ? v->c_str() : nullptr);
  }
  return true;
}

// Sends all statements before reading any answer, which saves a round trip for each. results keeps
// the order of statements; a failed or skipped one stays empty. If the second of three fails,
// results[0] is set, the other two are empty and err describes the second.
std::vector<std::optional<Result>> Connection::Pipeline(std::span<const Statement> statements, Error* error) {
  Error local;
  Error& err = error != nullptr ? *error : local;
  err = Error{};
  std::vector<std::optional<Result>> results(statements.size());
  auto lost = [&](const char* what) {
    // The connection is left mid-pipeline: it is dropped, and the caller's
    // session makes a new one.
    broken_ = true;
    err.kind = ErrorKind::kConnection;
    err.reason = ValidUtf8(std::string("the connection to the database was lost: ") + what + ": " +
                           Trimmed(PQerrorMessage(conn_)));
  };
  if (!Ok()) {
    err.kind = ErrorKind::kConnection;
    err.reason = "the connection to the database was lost";
    return results;
  }
  std::vector<std::vector<const char*>> values(statements.size());
  // All values are checked before pipeline mode starts, so a refused value sends nothing and
  // leaves the connection usable.
  for (std::size_t i = 0; i < statements.size(); ++i)
    if (!Values(statements[i].params, values[i], err)) return results;
  if (PQenterPipelineMode(conn_) != 1) {
    lost("cannot enter pipeline mode");
    return results;
  }
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (PQsendQueryParams(conn_, statements[i].sql.c_str(), static_cast<int>(values[i].size()), nullptr,
                          values[i].data(), nullptr, nullptr, 0) != 1) {
      lost("sending");
      return results;
    }
  }
  // The sync marks where the server stops skipping after an error, and it makes the server send
  // its answers; without it the reads below could wait forever.
  if (PQpipelineSync(conn_) != 1) {
    lost("sending");
    return results;
  }
  for (std::size_t i = 0; i < statements.size(); ++i) {
    pg_result* raw = PQgetResult(conn_);
    if (raw == nullptr) {
      lost("reading");
      return results;
    }
    const ExecStatusType status = PQresultStatus(raw);
    // The server skipped this statement because an earlier one failed. It is no failure of its
    // own, since err already holds the cause.
    if (status == PGRES_PIPELINE_ABORTED) {
      PQclear(raw);
    } else if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      results[i].emplace(raw);
    } else {
      Error failed;
      Finish(raw, failed);  // frees raw
      // Keeps the first failure. Reading goes on after it, because the remaining answers must be
      // taken off the connection before it can be used again.
      if (!err.Failed()) err = failed;
      if (!Ok()) return results;
    }
    // Each statement's answer ends with a null result.
    if (pg_result* end = PQgetResult(conn_); end != nullptr) {
      PQclear(end);
      lost("reading");
      return results;
    }
  }
  // The sync has a result of its own, with no null after it. Pipeline mode can be left once it has
  // been read, and Exec and Run need it left.
  pg_result* sync = PQgetResult(conn_);
  const bool synced = sync != nullptr && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
  PQclear(sync);
  if (!synced || PQexitPipelineMode(conn_) != 1) {
    lost("ending the pipeline");
    return results;
  }
  return results;
}

// Takes ownership of raw on every path: into the returned Result on success, freed on failure. A
// null raw means libpq could not produce a result and counts as a failure. On success err is not
// touched, so callers clear it beforehand.
std::optional<Result> Connection::Finish(pg_result* raw, Error& err) {
  const ExecStatusType status = raw == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(raw);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Result(raw);

  const char* state = raw == nullptr ? nullptr : PQresultErrorField(raw, PG_DIAG_SQLSTATE);
  err.sqlstate = state == nullptr ? "" : state;
  const char* primary = raw == nullptr ? nullptr : PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
  std::string message = primary != nullptr ? primary : Trimmed(PQerrorMessage(conn_));
  if (message.empty()) message = "the statement failed";
  // state and primary point into raw, so it may be freed only after both were copied.
  PQclear(raw);
  // A transient state counts as a lost connection even while the socket is up, which is what lets
  // Session::Run try again.
  if (!Ok() || IsTransientSqlState(err.sqlstate)) {
    err.kind = ErrorKind::kConnection;
    err.reason = ValidUtf8("the connection to the database was lost: " + message);
  } else {
    // 23505 is the SQLSTATE for a unique violation; it gets its own kind so that callers can tell
    // a duplicate key from other errors.
    err.kind = err.sqlstate == "23505" ? ErrorKind::kUniqueViolation : ErrorKind::kOther;
    err.reason = ValidUtf8(message);
  }
  return std::nullopt;
}

// Takes no parameters and goes through PQexec, so sql may hold several statements separated by
// semicolons; the outcome is that of the last one run.
bool Connection::Run(std::string_view sql, Error* error) {
  Error local;
  Error& err = error != nullptr ? *error : local;
  err = Error{};
  if (!Ok()) {
    err.kind = ErrorKind::kConnection;
    err.reason = "the connection to the database was lost";
    return false;
  }
  const std::string statement(sql);
  return Finish(PQexec(conn_, statement.c_str()), err).has_value();
}

// --- Session

Session::Session(Url url, ConnectOptions options, RetryPolicy policy)
    : url_(std::move(url)), options_(options), policy_(std::move(policy)) {}

Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

// Makes a single attempt without the retry policy. After a failure conn_ is null, and the next Run
// opens a connection itself.
bool Session::Connect(Error* error) {
  conn_ = Connection::Open(url_, options_, error);
  return conn_ != nullptr;
}

void Session::Disconnect() { conn_.reset(); }

// work may be called several times, each time after a retryable failure on a new connection, so it
// must not rely on temporary tables, open transactions or other state of an earlier call. The
// first attempt is made whatever the budget is; a zero budget means exactly one.
Error Session::Run(const std::function<Error(Connection&)>& work) {
  using Clock = std::chrono::steady_clock;
  // An unlimited budget must not overflow the deadline.
  const bool limited = policy_.budget != RetryPolicy::kNoBudgetLimit;
  const auto deadline = limited ? Clock::now() + policy_.budget : Clock::time_point::max();
  auto pause = std::max(policy_.firstDelay, std::chrono::milliseconds(1));
  bool paused = false;
  Error error;
  for (;;) {
    // A failed attempt leaves conn_ null and its reason in error, so the checks below treat it
    // like a failure of work.
    if (conn_ == nullptr || !conn_->Ok()) conn_ = Connection::Open(url_, options_, &error);
    if (conn_ != nullptr) {
      error = work(*conn_);
      if (error.kind == ErrorKind::kConnection && conn_->Ok()) {
        // A transient server state on a live connection (e.g. the server is
        // shutting down): start afresh all the same.
        conn_.reset();
      }
    }
    if (!error.Retryable()) {
      // Reports the return once, and only if onWait was called before. It also runs when work ends
      // with a final error, since the server did answer.
      if (paused && policy_.onBack) policy_.onBack();
      return error;
    }
    conn_.reset();
    const auto now = Clock::now();
    if (now >= deadline) return error;
    if (policy_.giveUp && policy_.giveUp()) return error;
    // The last pause is cut to end at the deadline: with 300 ms left and a pause of 800 ms it
    // waits 300 ms, and one more attempt follows.
    const auto wait =
        limited ? std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now))
                : pause;
    if (policy_.onWait) policy_.onWait(error, wait);
    paused = true;
    // In slices, so that giveUp is heard within about 100 ms.
    const auto until = Clock::now() + wait;
    // left is computed anew from the clock, so sleeps that run long do not add up. A wait of 250
    // ms becomes slices of about 100, 100 and 50 ms.
    for (auto left = wait; left > std::chrono::milliseconds::zero();
         left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())) {
      if (policy_.giveUp && policy_.giveUp()) return error;
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(100)));
    }
    // Doubles up to the limit: from 100 ms with a limit of 5 s the pauses are 100, 200, 400, 800,
    // 1600, 3200, then 5000 ms. A firstDelay above maxDelay raises the limit to itself.
    pause = std::min(pause * 2, std::max(policy_.maxDelay, policy_.firstDelay));
  }
}

// Commits only if body reports no error, so body must return its failures and must not end the
// transaction itself. An error from BEGIN returns before body is called.
Error Transaction(Connection& conn, const std::function<Error(Connection&)>& body) {
  Error error;
  if (!conn.Run("BEGIN", &error)) return error;
  error = body(conn);
  if (!error.Failed() && conn.Run("COMMIT", &error)) return Error{};
  // On a lost connection there is nothing to send; the server itself rolls back a transaction left
  // open.
  if (conn.Ok()) {
    // The outcome of ROLLBACK goes into a separate object, so that the caller gets the error that
    // caused it.
    Error ignored;
    conn.Run("ROLLBACK", &ignored);
  }
  return error;
}

}  // namespace nalvex::pg
