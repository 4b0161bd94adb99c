/*
 * Maps ClockSettings to and from the clock section of a conf::Settings store, and names the
 * protocols. Reading starts from the struct's defaults and replaces each field only with what the
 * store yields. Writing puts every field back, removing the CA file key when it is empty.
 */
#include "outside/timeclient/clock_settings.h"

namespace vt::timeproto {
namespace {

std::chrono::milliseconds readMs(const conf::Settings& c, const char* key,
                                 std::chrono::milliseconds fallback, long long max) {
    // getInt is given 1 as the least value, so no zero or negative bound is read.
    return std::chrono::milliseconds(c.getInt(kClockSection, key, fallback.count(), 1, max));
}

} // namespace

// Time is handled after the switch, so a value not listed there also gives "time".
std::string_view protocolName(Protocol p) {
    switch (p) {
    case Protocol::Ntp:
        return "ntp";
    case Protocol::Nts:
        return "nts";
    case Protocol::Time:
        break;
    }
    return "time";
}

// Tries each protocol against protocolName. An unknown or empty name gives nullopt, and
// readClockSettings then keeps the default.
std::optional<Protocol> protocolFromName(std::string_view name) {
    for (Protocol p : {Protocol::Time, Protocol::Ntp, Protocol::Nts})
        if (protocolName(p) == name)
            return p;
    return std::nullopt;
}

ClockSettings readClockSettings(const conf::Settings& c) {
    ClockSettings s;
    if (auto p = protocolFromName(c.get(kClockSection, "protocol")))
        s.protocol = *p;
    // A list written empty stays empty: the user took every server out.
    if (!c.get(kClockSection, "ntpServers", "\n").starts_with('\n'))
        s.ntpServers = c.getList(kClockSection, "ntpServers");
    // "\n" is the value for a missing key, and it keeps the default list. A key present with empty
    // text does not start with a newline, so it is read as a list and can come back empty.
    if (!c.get(kClockSection, "ntsServers", "\n").starts_with('\n'))
        s.ntsServers = c.getList(kClockSection, "ntsServers");
    s.ntsCaFile = c.get(kClockSection, "ntsCaFile");
    // samples is kept within 1 to 8.
    s.samples = static_cast<int>(c.getInt(kClockSection, "samples", s.samples, 1, 8));
    s.deferToSystemService =
        c.getBool(kClockSection, "deferToSystemService", s.deferToSystemService);
    s.useTimedated = c.getBool(kClockSection, "useTimedated", s.useTimedated);
    s.sampleSpacing = readMs(c, "sampleSpacingMs", s.sampleSpacing, 60000);
    s.answer = readMs(c, "answerMs", s.answer, 60000);
    // The key exchange may be given up to 120 s, twice the limit of the other two bounds.
    s.keyExchange = readMs(c, "keyExchangeMs", s.keyExchange, 120000);
    return s;
}

void writeClockSettings(const ClockSettings& s, conf::Settings& c) {
    c.set(kClockSection, "protocol", protocolName(s.protocol));
    c.setList(kClockSection, "ntpServers", s.ntpServers);
    c.setList(kClockSection, "ntsServers", s.ntsServers);
    // An empty CA file means the system's store, so the key is removed instead of being written
    // empty.
    if (s.ntsCaFile.empty())
        c.remove(kClockSection, "ntsCaFile");
    else
        c.set(kClockSection, "ntsCaFile", s.ntsCaFile);
    c.setInt(kClockSection, "samples", s.samples);
    c.setBool(kClockSection, "deferToSystemService", s.deferToSystemService);
    c.setBool(kClockSection, "useTimedated", s.useTimedated);
    c.setInt(kClockSection, "sampleSpacingMs", s.sampleSpacing.count());
    c.setInt(kClockSection, "answerMs", s.answer.count());
    c.setInt(kClockSection, "keyExchangeMs", s.keyExchange.count());
}

ClockSettings currentClockSettings() {
    return readClockSettings(conf::current());
}

} // namespace vt::timeproto
