// A thin layer over libpq for the PostgreSQL store.
//
// Addresses. A store is named by a URL
//   postgresql://USER[:PASSWORD]@HOST[:PORT]/DB      (also postgres://...)
// The password is best left out of the URL: libpq then takes it from
// PGPASSWORD or ~/.pgpass. Whatever its source, a password never appears in
// Location() or in any error text this layer produces.
//
// Values. Every value travels as a bound parameter (PQexecParams), never as
// part of the statement text. Texts are UTF-8 both ways: each connection
// runs with client_encoding UTF8, and server and libpq messages are handed on
// as UTF-8 (a stray byte becomes U+FFFD).
//
// Failures. An Error says whether it is worth trying again: kConnection means
// the server could not be reached or the connection was lost (the server
// stopped, restarted or ended the session); a later attempt on a new
// connection may succeed. Everything else (wrong password, unknown database,
// a refused row) is final.
//
// Threads. A Connection and a Session belong to one thread at a time; the
// caller serializes access.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace nalvex::pg {

// The parts of a store URL. port is 5432 when the URL names none.
struct Url {
  std::string user;      // may be empty: libpq then uses the login name
  std::string password;  // empty: from PGPASSWORD / ~/.pgpass
  std::string host;
  int port = 5432;
  std::string database;
};

// True when text starts like a PostgreSQL URL (postgresql:// or postgres://),
// so that a caller can tell a store URL from a file path.
bool LooksLikeUrl(std::string_view text);

// Parses a store URL (user, password and database percent-decoded; a host in
// [brackets] for IPv6). nullopt with a UTF-8 reason in *reason when the text
// is not of that form.
std::optional<Url> ParseUrl(std::string_view text, std::string* reason);

// postgresql://USER@HOST:PORT/DB, never with the password.
std::string Location(const Url& url);

enum class ErrorKind {
  kNone,
  kConnection,       // unreachable or lost: may succeed on a new connection
  kUniqueViolation,  // SQLSTATE 23505
  kOther,            // final
};

struct Error {
  ErrorKind kind = ErrorKind::kNone;
  std::string sqlstate;  // five characters when the server sent one
  std::string reason;    // UTF-8, for people

  bool Failed() const { return kind != ErrorKind::kNone; }
  bool Retryable() const { return kind == ErrorKind::kConnection; }
};

// One bound value: text, or SQL NULL. Numbers go as their decimal text and
// the server converts them to the column's type.
class Param {
 public:
  Param(std::nullptr_t) {}
  Param(std::string text) : value_(std::move(text)) {}
  Param(std::string_view text) : value_(std::string(text)) {}
  Param(const char* text) : value_(std::string(text)) {}
  Param(std::int64_t number) : value_(std::to_string(number)) {}
  Param(std::int32_t number) : value_(std::to_string(number)) {}
  Param(bool flag) : value_(flag ? "true" : "false") {}

  const std::optional<std::string>& Value() const { return value_; }

 private:
  std::optional<std::string> value_;
};

// The rows of one statement. Owns its libpq result.
class Result {
 public:
  explicit Result(pg_result* result);
  ~Result();
  Result(Result&& other) noexcept;
  Result& operator=(Result&& other) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  int Rows() const;
  int Columns() const;
  bool IsNull(int row, int column) const;
  // The value as UTF-8 text ("" for NULL).
  std::string Text(int row, int column) const;
  // The value as a number (0 for NULL or text that is not one).
  std::int64_t Int(int row, int column) const;
  // Rows touched by an INSERT / UPDATE / DELETE.
  std::int64_t Affected() const;

 private:
  pg_result* result_ = nullptr;
};

// One statement of a pipeline: its text and its values ($1, $2, ...).
struct Statement {
  std::string sql;
  std::vector<Param> params;
};

struct ConnectOptions {
  // How long one connection attempt may take (libpq connect_timeout).
  std::chrono::seconds connectTimeout{5};
  // How long sent data may stay unacknowledged by a server that went silent
  // (libpq tcp_user_timeout) before the connection counts as lost; idle
  // connections are probed by TCP keepalives (after 10 s, 3 probes 5 s apart).
  std::chrono::milliseconds tcpUserTimeout{30000};
};

// One open libpq connection, set up for UTF-8.
class Connection {
 public:
  // Connects. On failure null, with the reason in *error (kConnection when
  // the server could not be reached or is starting or stopping, kOther when
  // it answered and refused: password, user, database).
  static std::unique_ptr<Connection> Open(const Url& url, const ConnectOptions& options, Error* error);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement with its values bound in order ($1, $2, ...). The
  // rows on success; nullopt and *error on failure. A failure that left the
  // connection broken is kConnection; the connection is then of no further
  // use.
  std::optional<Result> Exec(std::string_view sql, std::span<const Param> params, Error* error);
  std::optional<Result> Exec(std::string_view sql, std::initializer_list<Param> params, Error* error) {
    return Exec(sql, std::span<const Param>(params.begin(), params.size()), error);
  }
  // Runs fixed SQL without values (one or more statements: BEGIN, COMMIT,
  // a schema); true on success.
  bool Run(std::string_view sql, Error* error);
  // Sends every statement at once, then reads their answers (libpq's
  // pipeline mode): one round trip for all, however many. One entry a
  // statement: its rows, or nullopt when it failed or was skipped (after a
  // failure the server runs none of the rest). *error is the first failure,
  // kNone when all went through. Statements that are not one transaction
  // (BEGIN ... COMMIT among them) run as one implicit transaction.
  std::vector<std::optional<Result>> Pipeline(std::span<const Statement> statements, Error* error);

  // True while the connection is usable.
  bool Ok() const;
  // The server process serving this connection.
  int BackendPid() const;

 private:
  explicit Connection(pg_conn* conn) : conn_(conn) {}
  // The values of params as libpq takes them; false (and *error) when one
  // holds a NUL, which would cut the value on its way.
  static bool Values(std::span<const Param> params, std::vector<const char*>& values, Error& error);
  // The rows of raw, or nullopt with err filled in; frees raw on failure.
  std::optional<Result> Finish(pg_result* raw, Error& err);
  pg_conn* conn_ = nullptr;
  bool broken_ = false;  // a pipeline was left half read: of no further use
};

// How a Session comes back after losing its server.
struct RetryPolicy {
  // Total time one call may spend waiting for the server to come back
  // before it gives up with the last connection error; kNoBudgetLimit: no
  // limit (only giveUp ends the wait).
  std::chrono::milliseconds budget{30000};
  // The first pause after a failure; each next pause doubles, up to maxDelay.
  std::chrono::milliseconds firstDelay{100};
  std::chrono::milliseconds maxDelay{5000};
  // Called (on the calling thread) before each pause, with the failure that
  // caused it: for a progress line saying the store is out of reach.
  std::function<void(const Error& error, std::chrono::milliseconds pause)> onWait;
  // Asked before each pause and about every 100 ms during one (on the
  // calling thread): true ends the call at once with the last connection
  // error. For a harvest that is stopping while its store is out of reach.
  std::function<bool()> giveUp;
  // Called (on the calling thread) when a call that had to pause succeeded:
  // the server is back.
  std::function<void()> onBack;

  static constexpr std::chrono::milliseconds kNoBudgetLimit = std::chrono::milliseconds::max();
};

// A connection that is re-established when lost.
class Session {
 public:
  Session(Url url, ConnectOptions options, RetryPolicy policy);
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  // Connects now, once, without retrying. True on success.
  bool Connect(Error* error);

  // Runs work on the connection. When work (or connecting) fails with
  // kConnection, the connection is dropped and, after a pause, a new one is
  // made and work runs again, until the policy's budget is spent. work must
  // therefore be safe to repeat: a statement whose commit was acknowledged
  // to nobody may have taken effect. Returns the last error (kNone on
  // success). work must return kConnection only for a broken connection.
  Error Run(const std::function<Error(Connection&)>& work);

  // Drops the connection (the next Run connects again).
  void Disconnect();

  std::string Location() const { return pg::Location(url_); }
  const Url& GetUrl() const { return url_; }
  RetryPolicy& Policy() { return policy_; }
  // The connection, or null when there is none now.
  Connection* Current() { return conn_.get(); }

 private:
  Url url_;
  ConnectOptions options_;
  RetryPolicy policy_;
  std::unique_ptr<Connection> conn_;
};

// Runs BEGIN, body, COMMIT on conn as one transaction; on a failure of body
// or of the commit, rolls back (when the connection still works) and returns
// the error. body returns kNone to commit.
Error Transaction(Connection& conn, const std::function<Error(Connection&)>& body);

// text with every invalid UTF-8 byte replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace nalvex::pg
