/*
 * Owns the list of names and the Updater that sends them, reads the list on first need, and runs
 * updates on one worker thread at a time. Address detection (addressChecked), address events
 * (addressEvent, gathered by the settle_ timer), the update button (updateNow) and a saved list
 * (setNames) all lead to start. start copies what a run needs and launches the thread, and a
 * request that arrives during a run is kept in pending_ until that run ends. finished runs back on
 * the object's thread, joins the worker, records the addresses and results, notifies stopped
 * names, publishes the summary and emits changed.
 */
#include "names/part.h"

#include "names/store.h"
#include "outside/conf/conf.h"
#include "outside/log/log.h"
#include "publish/sources/ipv6.h"
#include "publish/sources/rules.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTime>

#include <ctime>

namespace vt::names {
namespace {

// Formats epoch seconds as local date and time, the form that the Updater's lines are given for
// their times.
std::string timeOfDay(std::int64_t t) {
    return QDateTime::fromSecsSinceEpoch(t)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toStdString();
}

bool anyCarries(const std::vector<Name>& names, Family family) {
    for (const Name& n : names)
        if (n.carries(family))
            return true;
    return false;
}

} // namespace

// An empty start folder falls back to the current directory for listPath and statePath.
Part::Part(Shell& shell, std::function<Result<std::string>()> password,
           std::function<void(const QString&, const QString&)> notify,
           std::chrono::milliseconds settle)
    : shell_(shell), password_(std::move(password)), notify_(std::move(notify)),
      folder_(shell.state().startFolder.toStdString()) {
    if (folder_.empty())
        folder_ = ".";
    settle_.setSingleShot(true);
    settle_.setInterval(settle);
    // A settled burst starts a run only if the shell is still active when the timer fires.
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (shell_.isActive())
            start(false);
    });
}

// cancel_ is handed to every run, so a run that watches it can end before the join.
Part::~Part() {
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

// After one successful read, later calls only report whether the Updater has names to update;
// until then, each call tries to read again.
bool Part::load() {
    if (loaded_)
        return updater_ && !updater_->empty();
    const std::string list = listPath(folder_);
    // Off until the user adds a name: no file, nothing asked, nothing run.
    if (!QFileInfo::exists(QString::fromStdString(list)))
        return false;
    // Without a password callback the read fails with a fixed reason, which is kept in loadError_
    // like any other reason.
    auto password = password_ ? password_() : Result<std::string>(fail("no catalogue key"));
    Result<std::vector<Name>> names =
        password ? readList(list, password.value()) : Result<std::vector<Name>>(password.error());
    if (!names) {
        // Tried again at the next check (a keyring may be locked for now); told once.
        if (loadError_ != names.error().text)
            log::error("names.unreadable", {{"path", list}, {"reason", names.error().text}});
        loadError_ = names.error().text;
        return false;
    }
    loaded_ = true;
    loadError_.clear();
    updater_ = std::make_unique<Updater>(statePath(folder_));
    updater_->setNames(std::move(names.value()));
    publishSummary();
    return !updater_->empty();
}

// Runs after each detection. An offline or unusable result leaves both addresses empty, so no
// stale address is sent.
void Part::addressChecked() {
    if (!shell_.isActive() || !load())
        return;
    const ProgramState& st = shell_.state();
    const std::string address = st.currentIP.toStdString();
    const bool acceptPrivate = sources::readSettings(conf::current()).acceptPrivate;
    v4_.clear();
    detectedV6_.clear();
    // Only an address the detection found on line counts as confirmed.
    if (st.isOnline && sources::usable(address, acceptPrivate, true)) {
        if (sources::isIPv6(address))
            detectedV6_ = address;
        else
            v4_ = address;
    }
    start(false);
}

// Restarting the single-shot timer on each event means a burst ends in one run, one settle
// interval after the last event; nothing happens when no name carries IPv6.
void Part::addressEvent() {
    if (!shell_.isActive() || !load() || !anyCarries(updater_->names(), Family::V6))
        return;
    settle_.start(); // a burst of events starts one run
}

void Part::updateNow() {
    if (!load())
        return;
    if (!shell_.isActive()) {
        // No detection runs while inactive: its last address may be stale by now.
        v4_.clear();
        detectedV6_.clear();
    }
    start(true);
}

std::vector<Name> Part::names() {
    load();
    return updater_ ? updater_->names() : std::vector<Name>{};
}

// Duplicate hosts are refused before anything is read or written, e.g. "home.example.org is listed
// twice".
Status Part::setNames(std::vector<Name> names) {
    if (std::string dup = duplicateHost(names); !dup.empty())
        return fail(dup + " is listed twice");
    // A list that could not be read is never written over with one that lacks its names.
    if (!loaded_ && !load() && !loadError_.empty())
        return fail("the names file could not be read, so it is left as it is: " + loadError_);
    auto password = password_ ? password_() : Result<std::string>(fail("no catalogue key"));
    if (!password)
        return password.error();
    if (Status s = writeList(listPath(folder_), names, password.value()); !s)
        return s;
    loaded_ = true;
    loadError_.clear();
    if (!updater_)
        updater_ = std::make_unique<Updater>(statePath(folder_));
    updater_->setNames(std::move(names));
    log::info("names.saved", {{"names", std::to_string(updater_->names().size())}});
    publishSummary();
    emit changed();
    if (shell_.isActive())
        start(false);
    return okStatus();
}

std::vector<Line> Part::lines() {
    // A list that was read but holds no names still has an updater_ and gives its lines.
    if (!load() && !updater_)
        return {};
    return updater_->lines(last_, readSettings(conf::current()), std::time(nullptr), timeOfDay);
}

void Part::start(bool force) {
    if (!updater_ || updater_->empty())
        return;
    // Two start calls during one run give one pending run, which is forced if either call asked
    // for it.
    if (worker_.joinable()) { // one run at a time: the next starts when this one ends
        pending_ = true;
        pendingForce_ = pendingForce_ || force;
        return;
    }
    const conf::Settings conf = conf::current();
    const Settings settings = readSettings(conf);
    const bool acceptPrivate = sources::readSettings(conf).acceptPrivate;
    const bool wantV6 = anyCarries(updater_->names(), Family::V6);
    Addresses addresses{v4_, detectedV6_, {}};
    // Addresses and settings are copied into the thread, so later changes to v4_, detectedV6_ or
    // the configuration do not reach a run that is already going.
    worker_ = std::thread([this, addresses, settings, acceptPrivate, wantV6, force]() mutable {
        if (wantV6) {
            // IPv6 on its own: the default route's interface, by the kernel's flags.
            const sources::Ipv6Choice choice = sources::ipv6OfDefaultRoute(acceptPrivate);
            // The route's address replaces the detected one when the route gives an address. For
            // example, a detected 2001:db8::1 stays when the route gives none, but the route's
            // reason is always recorded.
            if (!choice.address.empty() || addresses.v6.empty())
                addresses.v6 = choice.address;
            addresses.v6Reason = choice.reason;
        }
        std::vector<Outcome> outcomes =
            updater_->run(addresses, force, settings, std::time(nullptr), &cancel_);
        // finished is queued to this object's thread, where the worker is joined.
        QMetaObject::invokeMethod(
            this, [this, outcomes, addresses] { finished(outcomes, addresses); },
            Qt::QueuedConnection);
    });
}

void Part::finished(const std::vector<Outcome>& outcomes, const Addresses& used) {
    // Joining first makes worker_ unjoinable again, so the pending start below can launch a new
    // thread.
    if (worker_.joinable())
        worker_.join();
    ++runs_;
    last_ = used;
    if (used.v6Reason != lastV6Reason_) {
        lastV6Reason_ = used.v6Reason;
        log::info("names.ipv6",
                  {{"address", used.v6.empty() ? "(none)" : used.v6}, {"chosen", used.v6Reason}});
    }
    // With several accepted outcomes, the last one in the list names the change.
    for (const Outcome& o : outcomes)
        if (o.answer.verdict == Verdict::Accepted)
            lastChange_ = o.name.host + " " + o.address + " at " +
                          QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
    std::vector<std::string> told;
    // Each name is notified at most once per run, even when several of its outcomes stopped.
    for (const Outcome& o : outcomes)
        if (o.stopped && notify_ && std::find(told.begin(), told.end(), o.name.id) == told.end()) {
            told.push_back(o.name.id);
            notify_(QStringLiteral("A name stopped following the address"),
                    QString::fromStdString(o.name.host + ": " + o.answer.words));
        }
    publishSummary();
    emit changed();
    if (pending_) {
        const bool force = pendingForce_;
        pending_ = pendingForce_ = false;
        start(force);
    }
}

// The summary gains "; last change host address at time" only when both parts exist, and it is set
// as the window's namesStatus property.
void Part::publishSummary() {
    const std::string line = updater_
                                 ? summaryText(updater_->lines(last_, readSettings(conf::current()),
                                                               std::time(nullptr), timeOfDay))
                                 : std::string();
    summary_ = QString::fromStdString(
        line.empty() || lastChange_.empty() ? line : line + "; last change " + lastChange_);
    shell_.window()->setProperty("namesStatus", summary_);
}

} // namespace vt::names
