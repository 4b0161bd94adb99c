#include "clock/clock.h"

#include "outside/forms/forms.h"
#include "outside/log/log.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QRandomGenerator>

#include <cmath>

namespace vt::clocksync {

namespace {

int randomSlot() {
    return pickServerIndex(QRandomGenerator::global()->generateDouble());
}

// Asks a second server, picked as the first was, whether the first's large offset is right.
// Its answer becomes the client's last answer, which the clock is then set from.
bool secondServerAgrees(hosted::TimeClient& client, int firstIndex, std::int64_t firstOffset,
                        const std::function<int()>& pick) {
    const std::string first = timeServerName(firstIndex);
    // The same slot again would only repeat the first answer.
    int second = firstIndex;
    for (int tries = 0; second == firstIndex && tries < 16; ++tries)
        second = pick();
    if (second == firstIndex) {
        log::warning("clock.step_refused", {{"reason", "no second server to confirm the step"},
                                            {"server", first},
                                            {"offset_s", std::to_string(firstOffset)}});
        return false;
    }
    const std::string host = timeServerName(second);
    client.setHostName(host);
    const bool answered = client.query().ok() && client.lastUnixTime().has_value();
    if (!answered) {
        log::warning("clock.step_refused", {{"reason", "the second server did not answer"},
                                            {"server", first},
                                            {"second_server", host},
                                            {"offset_s", std::to_string(firstOffset)}});
        return false;
    }
    const std::int64_t secondOffset = *client.lastUnixTime() - QDateTime::currentSecsSinceEpoch();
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

} // namespace

void syncClock(Shell& shell) {
    if (!shell.isActive())
        return;
    syncClockWith(shell, randomSlot());
}

void syncClockWith(Shell& shell, int serverIndex, const std::function<int()>& pickSecond) {
    if (!shell.isActive())
        return;
    const std::string host = timeServerName(serverIndex);
    auto& st = shell.state();
    // From here on failures are ignored: a failed step leaves its values as they were, and the
    // next trigger asks another server. Nothing is taken from a query that failed.
    auto client = forms::hiddenForms(st).timeClient1();
    if (!client)
        return;
    client->setPort(37);
    client->setHostName(host);
    const bool answered = static_cast<bool>(client->query());
    log::write(answered ? log::Level::Info : log::Level::Warning,
               answered ? "clock.query" : "clock.query_failed", {{"server", host}});
    if (!answered)
        return;
    const std::optional<std::int64_t> answer = client->lastUnixTime();
    const std::int64_t offset = answer ? *answer - QDateTime::currentSecsSinceEpoch() : 0;
    const QString gmt = QString::fromStdString(client->gmtTime());
    const QString local = QString::fromStdString(client->localTime());
    st.gmtTime = gmt;
    st.serverLocalTime = local;
    const auto g = timeOfDayValue(gmt.toStdString());
    const auto l = timeOfDayValue(local.toStdString());
    if (g && l)
        st.gmtOffset = *g - *l;
    if (l)
        st.clockCorrection = clockCorrection(*l, timeOfDayValue(QTime::currentTime()));
    st.gmtDate = greenwichDate(QDate::currentDate(), st.gmtOffset).toString(Qt::ISODate);
    log::info("clock.measured",
              {{"gmt", gmt.toStdString()},
               {"correction_s", std::to_string(std::llround(st.clockCorrection * 86400))}});
    shell.doEvents();
    auto* setIt = shell.control<QAbstractButton>("Option9");
    if (setIt && setIt->isChecked()) {
        if (isLargeStep(offset) &&
            !secondServerAgrees(*client, serverIndex, offset, pickSecond ? pickSecond : randomSlot))
            return;
        // The display needs no correction only when the clock really was set (without the
        // right to set it, the measured correction stays).
        const bool set = static_cast<bool>(client->setClock());
        log::write(set ? log::Level::Notice : log::Level::Info, set ? "clock.set" : "clock.not_set",
                   {{"correction_s", std::to_string(std::llround(st.clockCorrection * 86400))}});
        if (set)
            st.clockCorrection = 0;
    }
}

void command8Click(Shell& shell) {
    syncClock(shell);
}

} // namespace vt::clocksync
