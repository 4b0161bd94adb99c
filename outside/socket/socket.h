// Socket1: the real blocking TCP stream socket behind hosted::Socket. Blocking for the caller
// means the call returns when done; meanwhile the window's events keep running and every wait
// has a bound.
#pragma once

#include "outside/hosted/hosted.h"

#include <chrono>
#include <memory>

namespace vt::net {

// The bounds of the socket's waits.
struct SocketTimeouts {
    std::chrono::milliseconds resolve{10000}; // host name look-up at the host put
    std::chrono::milliseconds connect{15000}; // connection set-up
    std::chrono::milliseconds write{15000};   // until the whole text is handed to the system
    std::chrono::milliseconds read{1000};     // one read waits at most this long for data
};

// A fresh, unconnected socket.
std::unique_ptr<hosted::Socket> makeSocket(SocketTimeouts timeouts = {});

} // namespace vt::net
