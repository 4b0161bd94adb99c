#include "clock/clock.h"

#include "outside/forms/forms.h"
#include "outside/log/log.h"

#include <QAbstractButton>
#include <QRandomGenerator>

#include <cmath>

namespace vt::clocksync {

void syncClock(Shell& shell) {
    if (!shell.isActive())
        return;
    syncClockWith(shell, pickServerIndex(QRandomGenerator::global()->generateDouble()));
}

void syncClockWith(Shell& shell, int serverIndex) {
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
