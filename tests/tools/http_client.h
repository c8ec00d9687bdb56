// A raw-socket HTTP client for the sample directory's tests: it sends exactly
// the bytes it is given and reports exactly what came back, including a
// connection that closed early or never answered.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/sockets.h"

namespace nalvex::sample::testing {

struct Reply {
  bool connected = false;
  bool timedOut = false;  // nothing more arrived within the time-out
  std::string raw;        // every byte received
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // Content-Length announced and the body shorter than it.
  bool truncated = false;
};

// Sockets as ints: handles fit one on every system (Windows' are 32-bit values).
inline int Connect(int port) {
  const platform::net::Socket s = platform::net::ConnectToLoopback(port);
  return s == platform::net::kNoSocket ? -1 : static_cast<int>(s);
}

inline void Close(int fd) { platform::net::Close(fd); }

inline bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const long n = platform::net::Send(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until raw holds pattern (never, when it is empty), the peer closes,
// or timeout passes without a byte.
inline void ReadUntil(int fd, Reply& r, const std::string& pattern, std::chrono::milliseconds timeout) {
  char buf[65536];
  while (pattern.empty() || r.raw.find(pattern) == std::string::npos) {
    const platform::net::Socket s = fd;
    bool readable = false;
    const int ready = platform::net::WaitReadable(&s, &readable, 1, static_cast<int>(timeout.count()));
    if (ready == 0) {
      r.timedOut = true;
      return;
    }
    if (ready < 0) return;
    const long n = platform::net::Receive(fd, buf, sizeof buf);
    if (n <= 0) return;
    r.raw.append(buf, static_cast<std::size_t>(n));
  }
}

// Reads until the peer closes, an error, or no byte arrives for timeout.
inline void ReadAll(int fd, Reply& r, std::chrono::milliseconds timeout) { ReadUntil(fd, r, {}, timeout); }

inline void Parse(Reply& r) {
  const std::size_t end = r.raw.find("\r\n\r\n");
  if (end == std::string::npos) return;
  const std::string head = r.raw.substr(0, end);
  r.body = r.raw.substr(end + 4);
  const std::size_t sp = head.find(' ');
  if (sp != std::string::npos) r.status = std::atoi(head.c_str() + sp + 1);
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    std::size_t next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      r.headers[name] = line.substr(v);
    }
    pos = next;
  }
  auto cl = r.headers.find("content-length");
  if (cl != r.headers.end()) r.truncated = r.body.size() < std::stoull(cl->second);
}

// Sends request on a fresh connection and reads the answer.
inline Reply Exchange(int port, const std::string& request,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  Reply r;
  int fd = Connect(port);
  if (fd < 0) return r;
  r.connected = true;
  if (SendAll(fd, request)) ReadAll(fd, r, timeout);
  Close(fd);
  Parse(r);
  return r;
}

// The request the program sends for every page.
inline std::string ProgramRequest(int port, const std::string& target) {
  return "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: text/*\r\nUser-Agent: Vorn's Quelldesk Http Client\r\nContent-Length: 0\r\n\r\n";
}

inline Reply Post(int port, const std::string& target) {
  return Exchange(port, ProgramRequest(port, target));
}

// The target (path and query) of an absolute URL.
inline std::string TargetOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace nalvex::sample::testing
