// TCP on the loopback interface, for the sample directory, the delaying
// relay and the tests' own servers: the few socket calls they make, the
// same on every system. A Socket is the system's handle; kNoSocket is none.
// Every call is thread-safe as the system's own are (one socket used from
// two threads at once only as the system allows: one sends while another
// receives). Nothing here raises SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nalvex::platform::net {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// Listens on 127.0.0.1:port (0: a free port the system chooses) with
// SO_REUSEADDR; kNoSocket when it cannot.
Socket ListenOnLoopback(int port, int backlog);
// The next connection waiting on listening; kNoSocket on failure.
Socket Accept(Socket listening);
// A connection to 127.0.0.1:port; kNoSocket when refused.
Socket ConnectToLoopback(int port);

// Starts a connection to 127.0.0.1:port without waiting for it to complete
// (the socket is non-blocking); kNoSocket when no socket can be had.
Socket StartConnectToLoopback(int port);

// Waits up to timeoutMs for each socket to have something to read (or its
// peer's close); ready[i] says which. 1 when any is ready, 0 when none is
// by then, -1 on failure.
int WaitReadable(const Socket* sockets, bool* ready, std::size_t count, int timeoutMs);
inline bool WaitReadable(Socket s, int timeoutMs) {
  bool ready = false;
  return WaitReadable(&s, &ready, 1, timeoutMs) == 1 && ready;
}

// Bytes sent or received, 0 for the peer's close (Receive), -1 on failure.
long Send(Socket s, const void* data, std::size_t size);
long Receive(Socket s, void* buffer, std::size_t size);
// True when the peer has closed its side, or the socket is unusable (peeks
// without waiting or taking anything).
bool PeerGone(Socket s);

void ShutdownRead(Socket s);
void ShutdownWrite(Socket s);
void ShutdownBoth(Socket s);
void Close(Socket s);
void SetNoDelay(Socket s);
// SO_REUSEADDR alone (a listening port in TIME_WAIT may be bound again; a
// busy one may not).
void ReuseAddress(Socket s);

// A write to a socket whose peer has gone fails (EPIPE) instead of ending
// the process with SIGPIPE, on the calling thread and the threads it starts
// from then on. Nothing to do on systems without the signal.
void BlockBrokenPipeSignal();

// The port of the socket's own end / its peer's; -1 when it has none.
int LocalPort(Socket s);
int PeerPort(Socket s);
bool IsListening(Socket s);
// Listens again with a larger backlog.
void Relisten(Socket s, int backlog);

// Every socket this process holds open (found by asking the system about
// each handle: the HTTP library keeps its connections to itself).
std::vector<Socket> ProcessSockets();

}  // namespace nalvex::platform::net
