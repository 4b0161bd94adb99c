#include "publish/address/address.h"

#include "outside/forms/forms.h"
#include "outside/log/log.h"
#include "outside/socket/resolver.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>

#include <vector>

namespace vt::address {
namespace {

void setLabel(Shell& shell, const char* name, const QString& text) {
    if (auto* l = shell.control<QLabel>(name))
        l->setText(text);
}

void clearList(Shell& shell, const char* name) {
    if (auto* l = shell.control<QListWidget>(name))
        l->clear();
}

bool sameNameNoCase(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The computer's host name from kelTCP1; "" when the control call fails (ignored).
QString localHostName(Shell& shell) {
    auto kel = forms::hiddenForms(shell.state()).kelTCP1();
    if (!kel)
        return {};
    auto name = kel->localHostName();
    return name ? QString::fromStdString(name.value()) : QString();
}

void loudOffline(Shell& shell, bool& online) {
    auto& st = shell.state();
    setLabel(shell, "Label28", QStringLiteral("Active,  Offline"));
    setLabel(shell, "Label29", {});
    setLabel(shell, "Label36", {});
    st.isOnline = false;
    shell.updateTitle();
    shell.doEvents();
    shell.unloadHiddenForms();
    online = false;
    shell.doEvents();
}

void quietOffline(Shell& shell, bool& online) {
    shell.doEvents();
    shell.unloadHiddenForms();
    shell.doEvents();
    online = false;
}

enum class Lookup { Done, TimedOut };

// The reverse lookup of CurrentIP into CurrentHost. A failed look-up (time-out, or an address
// the resolver cannot read) counts as a time-out: the caller ends quietly off line.
Lookup reverseLookup(Shell& shell, const DetectLimits& limits) {
    auto& st = shell.state();
    shell.doEvents();
    auto name = net::reverseName(st.currentIP.toStdString(), limits.reverseLookup);
    shell.doEvents();
    log::info("address.reverse_name",
              {{"address", st.currentIP.toStdString()}, {"name", name ? name.value() : "(none)"}});
    if (!name)
        return Lookup::TimedOut;
    st.currentHost = QString::fromStdString(name.value());
    return Lookup::Done;
}

} // namespace

void detectAddress(Shell& shell, bool& online, const DetectLimits& limits) {
    if (!shell.isActive())
        return;
    auto& st = shell.state();
    auto* check5 = shell.control<QAbstractButton>("Check5");
    const bool cableModem = check5 && check5->isChecked();

    if (!cableModem && !shell.dialer().connected()) {
        setLabel(shell, "Label28", QStringLiteral("Active,  Offline"));
        st.isOnline = false;
        shell.window()->setWindowTitle(QStringLiteral("Vantora  -  ACTIVE  [Offline]"));
        for (const char* l :
             {"Label29", "Label36", "Label30", "Label31", "Label32", "Label33", "Label34"})
            setLabel(shell, l, {});
        clearList(shell, "List1_0");
        clearList(shell, "List1_1");
        online = false;
        return;
    }

    online = false;
    // Indexes 0 to 10 only; a failing call reads as the empty answer that ends the list.
    std::vector<QString> addresses;
    {
        auto kel = forms::hiddenForms(st).kelTCP1();
        for (std::int16_t i = 0; kel && i <= 10; ++i) {
            auto a = kel->localHostIPnth(i);
            if (!a || a.value().empty())
                break;
            addresses.push_back(QString::fromStdString(a.value()));
        }
    }

    if (!cableModem) {
        // The dial-up line's address is the last one reported; none reported keeps the old.
        if (!addresses.empty())
            st.currentIP = addresses.back();
        if (reverseLookup(shell, limits) == Lookup::TimedOut)
            return quietOffline(shell, online);
    } else {
        for (const QString& address : addresses) {
            st.currentIP = address;
            if (address.isEmpty() || address == QLatin1String("127.0.0.1"))
                return loudOffline(shell, online);
            if (reverseLookup(shell, limits) == Lookup::TimedOut)
                return quietOffline(shell, online);
            if (!st.currentHost.isEmpty() && !sameNameNoCase(st.currentHost, localHostName(shell)))
                break;
            // A name that is the computer's own is not the outside world's: try the next one.
            shell.doEvents();
            shell.unloadHiddenForms();
            shell.doEvents();
            shell.waitSeconds(3);
        }
    }

    if (st.currentIP.isEmpty() || st.currentIP == QLatin1String("127.0.0.1") ||
        st.currentHost.isEmpty() || sameNameNoCase(st.currentHost, localHostName(shell)))
        return quietOffline(shell, online);

    log::info("address.found", {{"address", st.currentIP.toStdString()},
                                {"name", st.currentHost.toStdString()},
                                {"source", cableModem ? "interfaces" : "dial-up line"}});
    setLabel(shell, "Label28", QStringLiteral("Active,  Online"));
    setLabel(shell, "Label29", st.currentIP);
    setLabel(shell, "Label36", st.currentHost);
    st.isOnline = true;
    shell.updateTitle();
    online = true;

    // The three chances of a clock synchronisation, tested one after the other.
    if (st.firstPass || st.syncRequested) {
        st.syncRequested = false;
        shell.syncClock();
    }
    auto* combo3 = shell.control<QComboBox>("Combo3");
    if (combo3 && combo3->currentIndex() == 0 && !st.hourSyncDone) {
        st.hourSyncDone = true;
        shell.syncClock();
    }
    if (!st.daySyncDone) {
        st.daySyncDone = true;
        shell.syncClock();
    }
}

bool detectAddress(Shell& shell) {
    bool online = false;
    detectAddress(shell, online);
    return online;
}

} // namespace vt::address
