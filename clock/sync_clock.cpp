#include "clock/clock.h"
#include "clock/note.h"

#include "outside/log/log.h"
#include "outside/timeclient/clock_settings.h"
#include "outside/timeclient/time_client.h"
#include "shell/forms/forms.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <QRandomGenerator>

#include <cmath>

namespace vt::clocksync {

namespace {

using timeproto::Protocol;

int randomSlot() {
    return pickServerIndex(QRandomGenerator::global()->generateDouble());
}

// Where the servers come from: the built-in table for the Time protocol, the user's list for
// NTP and NTS.
struct Servers {
    Protocol protocol = Protocol::Time;
    std::vector<std::string> list;

    explicit Servers(const timeproto::ClockSettings& s) : protocol(s.protocol) {
        if (protocol == Protocol::Ntp)
            list = s.ntpServers;
        else if (protocol == Protocol::Nts)
            list = s.ntsServers;
    }
    bool table() const { return protocol == Protocol::Time; }
    int randomIndex() const {
        if (table())
            return randomSlot();
        return list.empty() ? 0
                            : static_cast<int>(QRandomGenerator::global()->bounded(
                                  static_cast<quint32>(list.size())));
    }
    std::uint16_t defaultPort() const {
        return protocol == Protocol::Time ? 37 : protocol == Protocol::Ntp ? 123 : 4460;
    }
    // The host and port of a server; nullopt for an index outside the list or a malformed entry.
    std::optional<ServerEntry> at(int index) const {
        if (table())
            return ServerEntry{timeServerName(index), 37};
        if (index < 0 || index >= static_cast<int>(list.size()))
            return std::nullopt;
        return parseServerEntry(list[static_cast<std::size_t>(index)], defaultPort());
    }
};

// Points the client at a server; false (and the reason logged) when the entry is unusable.
bool aim(hosted::TimeClient& client, const Servers& servers, int index, std::string& host) {
    const auto entry = servers.at(index);
    if (!entry) {
        log::warning("clock.query_failed",
                     {{"reason", "the server list's entry " + std::to_string(index + 1) +
                                     " is not a host name or address"}});
        return false;
    }
    host = entry->host;
    client.setPort(static_cast<std::int16_t>(entry->port));
    client.setHostName(entry->host);
    return true;
}

// The offset of the client's last answer from the computer's clock, in whole seconds.
std::int64_t offsetSeconds(const hosted::TimeClient& client) {
    if (auto* n = dynamic_cast<const timeproto::NetworkTimeClient*>(&client))
        if (auto m = n->lastMeasurement())
            return std::llround(static_cast<double>(m->offsetNs) / 1e9);
    const auto answer = client.lastUnixTime();
    return answer ? *answer - QDateTime::currentSecsSinceEpoch() : 0;
}

// Asks a second server, picked as the first was, whether the first's large offset is right.
// Its answer becomes the client's last answer, which the clock is then set from.
bool secondServerAgrees(hosted::TimeClient& client, const Servers& servers, int firstIndex,
                        const std::string& first, std::int64_t firstOffset,
                        const std::function<int()>& pick) {
    // The same server again would only repeat the first answer.
    int second = firstIndex;
    for (int tries = 0; second == firstIndex && tries < 16; ++tries)
        second = pick();
    if (second == firstIndex) {
        log::warning("clock.step_refused", {{"reason", "no second server to confirm the step"},
                                            {"server", first},
                                            {"offset_s", std::to_string(firstOffset)}});
        return false;
    }
    std::string host;
    if (!aim(client, servers, second, host))
        return false;
    const bool answered = client.query().ok() && client.lastUnixTime().has_value();
    if (!answered) {
        log::warning("clock.step_refused", {{"reason", "the second server did not answer"},
                                            {"server", first},
                                            {"second_server", host},
                                            {"offset_s", std::to_string(firstOffset)}});
        return false;
    }
    const std::int64_t secondOffset = offsetSeconds(client);
    if (!offsetsAgree(firstOffset, secondOffset)) {
        log::warning("clock.step_refused", {{"reason", "the second server disagrees"},
                                            {"server", first},
                                            {"second_server", host},
                                            {"offset_s", std::to_string(firstOffset)},
                                            {"second_offset_s", std::to_string(secondOffset)}});
        return false;
    }
    log::notice("clock.step_confirmed", {{"server", first},
                                         {"second_server", host},
                                         {"offset_s", std::to_string(firstOffset)},
                                         {"second_offset_s", std::to_string(secondOffset)}});
    return true;
}

// Sets the clock from the client's last answer; the window's note and the log tell when the
// system's time service keeps it, or why it could not be set (a warning once a run).
void setTheClock(Shell& shell, hosted::TimeClient& client, const std::string& correction) {
    auto& st = shell.state();
    const Status set = client.setClock();
    ClockNote* note = clockNote(shell);
    if (set) {
        log::notice("clock.set", {{"correction", correction}});
        // The display needs no correction once the clock is right.
        st.clockCorrection = 0;
        if (note)
            note->clearNote();
        return;
    }
    log::info("clock.not_set", {{"correction", correction}, {"reason", set.error().text}});
    if (set.error().code == timeproto::kKeptBySystemService) {
        if (note)
            note->showKept();
        return;
    }
    const bool first = !note || note->showCannotSet(QString::fromStdString(set.error().text));
    if (first)
        log::warning("clock.cannot_set", {{"reason", set.error().text}});
}

} // namespace

void syncClock(Shell& shell) {
    if (!shell.isActive())
        return;
    syncClockWith(shell, Servers(timeproto::currentClockSettings()).randomIndex());
}

void syncClockWith(Shell& shell, int serverIndex, const std::function<int()>& pickSecond) {
    if (!shell.isActive())
        return;
    const Servers servers(timeproto::currentClockSettings());
    auto& st = shell.state();
    // From here on failures are ignored: a failed step leaves its values as they were, and the
    // next trigger asks another server. Nothing is taken from a query that failed.
    auto client = forms::hiddenForms(st).timeClient1();
    if (!client)
        return;
    auto* network = dynamic_cast<timeproto::NetworkTimeClient*>(client.get());
    if (network)
        network->setProtocol(servers.protocol);
    else if (!servers.table()) {
        log::warning("clock.query_failed",
                     {{"reason", "this time client speaks only the Time protocol"}});
        return;
    }
    if (!servers.table() && servers.list.empty()) {
        log::warning("clock.query_failed", {{"reason", "the server list is empty"}});
        return;
    }
    std::string host;
    if (!aim(*client, servers, serverIndex, host))
        return;
    const Status answered = client->query();
    if (answered)
        log::info("clock.query",
                  {{"server", host},
                   {"protocol", std::string(timeproto::protocolName(servers.protocol))}});
    else
        log::warning("clock.query_failed", {{"server", host}, {"reason", answered.error().text}});
    if (!answered)
        return;
    const auto measured = network ? network->lastMeasurement() : std::nullopt;
    const QString gmt = QString::fromStdString(client->gmtTime());
    const QString local = QString::fromStdString(client->localTime());
    st.gmtTime = gmt;
    st.serverLocalTime = local;
    const auto g = timeOfDayValue(gmt.toStdString());
    const auto l = timeOfDayValue(local.toStdString());
    if (g && l)
        st.gmtOffset = *g - *l;
    std::string correction;
    if (measured) {
        // NTP measured the offset itself, far finer than the texts' whole seconds.
        st.clockCorrection = static_cast<double>(measured->offsetNs) / 86400e9;
        correction = millisecondsText(measured->offsetNs) + " ms";
        log::info("clock.measured", {{"gmt", gmt.toStdString()},
                                     {"offset_ms", millisecondsText(measured->offsetNs)},
                                     {"delay_ms", millisecondsText(measured->delayNs)},
                                     {"server", measured->address},
                                     {"stratum", std::to_string(measured->stratum)},
                                     {"authenticated", measured->authenticated ? "yes" : "no"},
                                     {"samples", std::to_string(measured->answered) + "/" +
                                                     std::to_string(measured->asked)}});
        const QString tip = measurementTip(measured->offsetNs, measured->delayNs, host,
                                           measured->authenticated, measured->stratum);
        for (const char* name : {"Label39", "Label45"})
            if (auto* label = shell.control<QLabel>(name))
                label->setToolTip(tip);
    } else {
        if (l)
            st.clockCorrection = clockCorrection(*l, timeOfDayValue(QTime::currentTime()));
        correction = std::to_string(std::llround(st.clockCorrection * 86400)) + " s";
        log::info("clock.measured",
                  {{"gmt", gmt.toStdString()},
                   {"correction_s", std::to_string(std::llround(st.clockCorrection * 86400))}});
    }
    st.gmtDate = greenwichDate(QDate::currentDate(), st.gmtOffset).toString(Qt::ISODate);
    shell.doEvents();
    auto* setIt = shell.control<QAbstractButton>("Option9");
    if (!setIt || !setIt->isChecked())
        return;
    const std::int64_t offset = offsetSeconds(*client);
    if (isLargeStep(offset) &&
        !secondServerAgrees(
            *client, servers, serverIndex, host, offset,
            pickSecond ? pickSecond : [&servers] { return servers.randomIndex(); }))
        return;
    setTheClock(shell, *client, correction);
}

void command8Click(Shell& shell) {
    syncClock(shell);
}

} // namespace vt::clocksync
