// Connections kept between requests. While a KeepConnections lives (they nest), the FTP and web
// clients keep a connection they are done with for the next request to the same server and
// account, instead of closing it; when the last one ends, every kept connection is closed. A
// client that fails on a connection never keeps it. Outside such a scope every request has its
// own connection.
#pragma once

#include <functional>

namespace vt::net {

class KeepConnections {
  public:
    KeepConnections();
    ~KeepConnections();
    KeepConnections(const KeepConnections&) = delete;
    KeepConnections& operator=(const KeepConnections&) = delete;
};

// Whether a KeepConnections lives now.
bool keepingConnections();

// Adds what closes one client's kept connections; it runs each time the last KeepConnections
// ends (on that thread). For the program's life.
void onKeepingEnds(std::function<void()> closeKept);

} // namespace vt::net
