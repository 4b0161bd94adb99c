/*
 * Moves the servers settings between a conf::Settings and the Settings struct: read takes each key
 * with the struct's own value as fallback, write stores every field back, and current reads the
 * program's live configuration.
 */
#include "outside/http/server_settings.h"

namespace vt::servers {

Settings read(const conf::Settings& c) {
    Settings s;
    s.http11ForHttp = c.getBool(kSection, "http11ForHttp", s.http11ForHttp);
    // The stall bound is held to 1 through 3600 seconds.
    s.stall = std::chrono::seconds(c.getInt(kSection, "stallSeconds", s.stall.count(), 1, 3600));
    // The ceiling is held to 1 byte through 2^50 bytes.
    s.ceilingBytes = static_cast<std::uint64_t>(
        c.getInt(kSection, "ceilingBytes", static_cast<long long>(s.ceilingBytes), 1, (1LL << 50)));
    s.requireTls = c.getBool(kSection, "requireTls", s.requireTls);
    s.sshKeyFile = c.get(kSection, "sshKeyFile");
    s.sshAgent = c.getBool(kSection, "sshAgent", s.sshAgent);
    return s;
}

void write(const Settings& s, conf::Settings& c) {
    c.setBool(kSection, "http11ForHttp", s.http11ForHttp);
    c.setInt(kSection, "stallSeconds", s.stall.count());
    c.setInt(kSection, "ceilingBytes", static_cast<long long>(s.ceilingBytes));
    c.setBool(kSection, "requireTls", s.requireTls);
    // An empty key file removes the key rather than writing an empty value.
    if (s.sshKeyFile.empty())
        c.remove(kSection, "sshKeyFile");
    else
        c.set(kSection, "sshKeyFile", s.sshKeyFile);
    c.setBool(kSection, "sshAgent", s.sshAgent);
}

Settings current() {
    return read(conf::current());
}

} // namespace vt::servers
