// The test router of router-run.sh as the tests and benchmarks behind it drive it: the
// environment router-run.sh gives them, its script, miniupnpd's log and the hostile gateway of
// hostile_gateway.py in miniupnpd's place. Header-only.
#pragma once

#include "tests/peers/peers.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace vt::routerpeers {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs router-netns.sh COMMAND (with VARS before it, e.g. "RT_EVENTS=no"); true on success.
inline bool router(const std::string& command, const std::string& vars = "") {
    return std::system((vars + " " + env("VT_ROUTER_SCRIPT") + " " + command + " >/dev/null 2>&1")
                           .c_str()) == 0;
}

// What miniupnpd has logged since it started.
inline std::string routerLog() {
    return peers::readFile(env("RT_DIR") + "/miniupnpd.log");
}

// How often what occurs in text.
inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The hostile gateway in the router's namespace (stop miniupnpd first), its state in folder.
inline peers::Child hostileGateway(const std::string& mode, const std::string& folder) {
    return peers::Child({"/usr/sbin/ip", "netns", "exec", env("RT_PREFIX") + "-router",
                         "/usr/bin/python3", env("VT_ADDRESS_DIR") + "/hostile_gateway.py", mode,
                         "192.168.77.1", folder});
}

} // namespace vt::routerpeers
