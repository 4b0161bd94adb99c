#include "publish/address/address.h"

#include "outside/conf/conf.h"
#include "outside/log/log.h"
#include "outside/socket/resolver.h"
#include "publish/sources/sources.h"
#include "shell/forms/forms.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>

#include <arpa/inet.h>
#include <future>
#include <map>
#include <netdb.h>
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
enum class Name { NotConnected, Offline, Online };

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

// The detection by the computer's name through kelTCP1, up to (not including) the on-line
// outcome's labels and clock synchronisations; the off-line outcomes leave the window as they
// always did.
Name byName(Shell& shell, bool& online, const DetectLimits& limits) {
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
        return Name::NotConnected;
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
        if (reverseLookup(shell, limits) == Lookup::TimedOut) {
            quietOffline(shell, online);
            return Name::Offline;
        }
    } else {
        for (const QString& address : addresses) {
            st.currentIP = address;
            if (address.isEmpty() || address == QLatin1String("127.0.0.1")) {
                loudOffline(shell, online);
                return Name::Offline;
            }
            if (reverseLookup(shell, limits) == Lookup::TimedOut) {
                quietOffline(shell, online);
                return Name::Offline;
            }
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
        st.currentHost.isEmpty() || sameNameNoCase(st.currentHost, localHostName(shell))) {
        quietOffline(shell, online);
        return Name::Offline;
    }
    return Name::Online;
}

// The on-line outcome: labels, state and the three chances of a clock synchronisation.
// source names where the address came from, for the log ("" when the caller logged it).
void goOnline(Shell& shell, bool& online, const std::string& source) {
    auto& st = shell.state();
    if (!source.empty())
        log::info("address.found", {{"address", st.currentIP.toStdString()},
                                    {"name", st.currentHost.toStdString()},
                                    {"source", source}});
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

std::map<const ProgramState*, Memory*>& memories() {
    static std::map<const ProgramState*, Memory*> all;
    return all;
}

Memory* memoryOf(const ProgramState& state) {
    const auto it = memories().find(&state);
    return it == memories().end() ? nullptr : it->second;
}

// The address an event's look-up just found, when it is fresh and its source still ticked.
std::optional<sources::Outcome> foundByEvent(const ProgramState& state,
                                             const sources::Settings& settings) {
    const Memory* memory = memoryOf(state);
    if (!memory || !memory->found || !settings.isEnabled(memory->found->source) ||
        std::chrono::steady_clock::now() - memory->found->at > kFoundFresh)
        return std::nullopt;
    return sources::Outcome{memory->found->source, memory->found->address, {}};
}

void remember(const ProgramState& state, std::optional<sources::Source> source) {
    if (Memory* memory = memoryOf(state))
        memory->lastSource = source;
}

// Runs f on a worker thread while the window's events run; the sources block for seconds.
template <class F> auto offThread(Shell& shell, F f) {
    auto result = std::async(std::launch::async, std::move(f));
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        shell.doEvents();
    return result.get();
}

// The name the name service gives an address (the address itself when it has none).
QString nameOf(Shell& shell, const std::string& address, const DetectLimits& limits) {
    if (!sources::isIPv6(address)) {
        auto name = net::reverseName(address, limits.reverseLookup);
        return QString::fromStdString(name ? name.value() : address);
    }
    return QString::fromStdString(offThread(shell, [address] {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        inet_pton(AF_INET6, address.c_str(), &sa.sin6_addr);
        char name[NI_MAXHOST] = {};
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, name, sizeof name,
                        nullptr, 0, 0) != 0)
            return address;
        return std::string(name);
    }));
}

// The last outcome written to the log (the cycle asks every minute; an unchanged outcome is no
// news).
std::string& lastOutcome() {
    static std::string last;
    return last;
}

// Writes the outcome to the log when it differs from the last one.
void logOutcome(const std::string& line, bool found) {
    if (line == lastOutcome())
        return;
    lastOutcome() = line;
    if (found)
        log::info("address.found", {{"tried", line}});
    else
        log::warning("address.none", {{"tried", line}});
}

// The status line's tooltip; an address in it never shows its user information.
void setTip(Shell& shell, const std::string& tip) {
    if (auto* l = shell.control<QLabel>("Label28"))
        l->setToolTip(QString::fromStdString(log::withoutUserInfo(tip)));
}

// What the computer's name gave, as a source's outcome: its address, or why it is none.
sources::Outcome nameOutcome(const QString& currentIP, Name r, bool acceptPrivate, bool useIPv6) {
    sources::Outcome outcome{sources::Source::Name, {}, {}};
    const std::string ip = currentIP.toStdString();
    std::string why;
    if (ip.empty())
        outcome.reason = "no address";
    else if (!sources::usable(ip, acceptPrivate, useIPv6, &why))
        outcome.reason = why;
    else if (r == Name::Online)
        outcome.address = ip;
    else
        outcome.reason = ip + " is not known by another name";
    return outcome;
}

// The detection through the sources the user enabled, in the user's order: the first usable
// address wins. The name source runs the detection of old; an address it finds that is not
// usable sends the detection on to the next source.
void bySources(Shell& shell, bool& online, const DetectLimits& limits,
               const sources::Settings& settings) {
    auto& st = shell.state();
    const QString beforeIP = st.currentIP, beforeHost = st.currentHost;
    std::vector<sources::Outcome> tried;
    online = false;
    // An address an event's look-up has just found stands for the sources: none is asked.
    const std::optional<sources::Outcome> found = foundByEvent(st, settings);
    for (sources::Source source : found ? std::vector{found->source} : settings.tried()) {
        if (!shell.isActive())
            return;
        sources::Outcome outcome{source, {}, {}};
        if (source == sources::Source::Name) {
            const Name r = byName(shell, online, limits);
            if (r == Name::NotConnected)
                return; // no line at all: the off-line outcome of old, whatever else is enabled
            outcome = nameOutcome(st.currentIP, r, settings.acceptPrivate, settings.useIPv6);
            online = false;
        } else {
            outcome = found ? *found : offThread(shell, [source, settings] {
                return sources::ask(source, settings);
            });
            if (!shell.isActive())
                return;
            if (!outcome.address.empty()) {
                st.currentIP = QString::fromStdString(outcome.address);
                shell.doEvents();
                st.currentHost = nameOf(shell, outcome.address, limits);
                shell.doEvents();
            }
        }
        tried.push_back(outcome);
        if (!outcome.address.empty()) {
            if (found)
                log::info("address.from_event",
                          {{"source", sources::sourceKey(source)}, {"address", outcome.address}});
            remember(st, source);
            const std::string line = sources::reasonLine(tried);
            logOutcome(line, true);
            setTip(shell, "Address from " + sources::sourceKey(source) + " (" + line + ")");
            goOnline(shell, online, {}); // logged above, once per change
            return;
        }
    }
    // Nothing usable: off line, and the reasons where the user looks for them.
    remember(st, std::nullopt);
    const std::string line = sources::reasonLine(tried);
    logOutcome(line, false);
    st.currentIP = beforeIP;
    st.currentHost = beforeHost;
    setLabel(shell, "Label28", QStringLiteral("Active,  Offline"));
    setLabel(shell, "Label29", {});
    setLabel(shell, "Label36", {});
    setTip(shell, "No usable address: " + line);
    st.isOnline = false;
    shell.updateTitle();
    online = false;
}

} // namespace

void detectAddress(Shell& shell, bool& online, const DetectLimits& limits) {
    if (!shell.isActive())
        return;
    const sources::Settings settings = sources::readSettings(conf::current());
    if (settings.plain()) {
        const Name r = byName(shell, online, limits);
        const QString& ip = shell.state().currentIP;
        if (r == Name::Online) {
            const std::string line =
                sources::reasonLine({{sources::Source::Name, ip.toStdString(), {}}});
            lastOutcome() = line; // logged by goOnline; the next off-line outcome is news
            setTip(shell, "Address from name (" + line + ")");
            goOnline(shell, online, "name");
        } else if (r == Name::Offline) {
            // A stock desktop's name resolves to 127.0.1.1: say so, and where to do better. The
            // name's own rules decided; only an address nobody outside can reach is named as
            // such (a private one is the name's matter here).
            const std::string line =
                sources::reasonLine({nameOutcome(ip, r, true, settings.useIPv6)});
            logOutcome(line, false);
            setTip(shell, "No usable address: " + line +
                              "\nOther ways to find it: File > Network Settings… > Address");
        }
        return;
    }
    bySources(shell, online, limits, settings);
}

sources::Outcome askName(Shell& shell, const sources::Settings& settings) {
    sources::Outcome out{sources::Source::Name, {}, "no address"};
    const bool loadedBefore = shell.state().form2Loaded;
    {
        auto kel = forms::hiddenForms(shell.state()).kelTCP1();
        std::string firstWhy;
        for (std::int16_t i = 0; kel && i <= 10; ++i) {
            auto a = kel->localHostIPnth(i);
            if (!a || a.value().empty())
                break;
            std::string why;
            if (sources::usable(a.value(), settings.acceptPrivate, settings.useIPv6, &why)) {
                out.address = a.value();
                break;
            }
            if (firstWhy.empty())
                firstWhy = why;
        }
        if (out.address.empty() && !firstWhy.empty())
            out.reason = firstWhy;
    }
    if (!loadedBefore)
        shell.unloadHiddenForms();
    return out;
}

void lendMemory(ProgramState& state, Memory* memory) {
    if (memory)
        memories()[&state] = memory;
    else
        memories().erase(&state);
}

bool detectAddress(Shell& shell) {
    bool online = false;
    detectAddress(shell, online);
    return online;
}

} // namespace vt::address
