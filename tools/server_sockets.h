// What the sample directory needs of the system's sockets beyond the HTTP
// library: the library hands no socket to request handlers, so the server
// finds its own connections among the process's open sockets. One
// implementation per system (server_sockets_posix.cpp, _windows.cpp).
#pragma once

#include <cstdint>
#include <vector>

namespace nalvex::sample::sockets {

// A socket of this process (a descriptor on POSIX, a SOCKET on Windows).
using Socket = std::int64_t;
constexpr Socket kNoSocket = -1;

// The connected sockets whose local port is localPort and that have a peer;
// peerPort -1 matches every peer.
std::vector<Socket> ServerConnections(int localPort, int peerPort);

// The library listens with a backlog of 5, so a burst of connections (tests
// that fetch from many threads) overflows it and waits for SYN retransmits:
// listening again on the bound socket of localPort raises the backlog.
void RaiseBacklog(int localPort);

// True when the peer has closed its side (or the socket is gone). Never waits.
bool PeerGone(Socket s);

// Ends both directions of the connection; the library closes the socket.
void Shutdown(Socket s);

// SO_REUSEADDR only (a busy port must fail the bind, not be shared).
void ReuseAddress(Socket s);

// On the calling thread and the threads it starts afterwards: a write to a
// connection the client has left fails instead of ending the process.
void KeepWritesFromEndingTheProcess();

}  // namespace nalvex::sample::sockets
