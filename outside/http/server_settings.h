// The [servers] section of vantora.conf: how the program speaks to web, FTP and SFTP servers.
// Every default keeps the program's plain behaviour (bare requests for http://, the FTP scheme
// the server field names, password logins).
#pragma once

#include "outside/conf/conf.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vt::servers {

inline constexpr const char* kSection = "servers";

struct Settings {
    // "Use HTTP/1.1 for http:// addresses": http:// goes through the same checked fetch as
    // https:// instead of the bare request.
    bool http11ForHttp = false;
    // A fetch fails when no byte arrives for this long.
    std::chrono::seconds stall{60};
    // A download or local file larger than this is refused.
    std::uint64_t ceilingBytes = std::uint64_t(2) << 30;
    // "Require TLS": a server field without a scheme (or ftp://) logs in with explicit TLS.
    bool requireTls = false;
    // SFTP: a private key file (the row's password is its passphrase), and/or the SSH agent.
    std::string sshKeyFile;
    bool sshAgent = false;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// Reads the section; values out of range fall back to their defaults.
Settings read(const conf::Settings& conf);
// Writes every key of the section.
void write(const Settings& s, conf::Settings& conf);
// read(conf::current()).
Settings current();

} // namespace vt::servers
