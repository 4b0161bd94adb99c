/*
 * Starts the address check soon after the router reports a change. follow() runs every 500 ms: it
 * rereads the settings, decides whether the router and echo sources are watched, and keeps the
 * EventListener, the UPnP event subscription and the poll timers in step. gena_ serialises
 * subscribe, renew and unsubscribe, and looker_ runs source look-ups. Each job returns a
 * continuation that runs on the window's thread, where all other members live. NOTIFYs and
 * announcements reach heard(), whose settle timer leads to lookUp, then lookedUp, then startCheck
 * and check_. Shared, under its mutex, records the granted subscription for end().
 */
#include "publish/address/router_watch.h"

#include "outside/conf/conf.h"
#include "outside/log/log.h"
#include "publish/address/event_listener.h"
#include "publish/sources/router.h"
#include "publish/sources/sources.h"

#include <QMetaObject>
#include <QRandomGenerator>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vt::address {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Period of follow(), which also sets how quickly settings changes take effect.
constexpr milliseconds kFollowEvery{500};
// A subscription whose first event has not come by then counts as not offered.
constexpr seconds kHearBound{5};
// A refused subscription is asked for again after this long.
constexpr seconds kRetryAfter{300};
// kGenaBound bounds each request on the gena_ thread. kExitBound bounds the unsubscribe in end(),
// which blocks the window's thread.
constexpr milliseconds kGenaBound{2000}, kExitBound{1000};

// Renewed when three quarters of its time have passed.
milliseconds renewAfter(seconds timeout) {
    // For example, a 1800 s timeout gives 1 350 000 ms (22.5 minutes). A 1 s timeout gives 750 ms,
    // raised to the 1000 ms floor, and so does 0.
    return std::max(milliseconds(1000), std::chrono::duration_cast<milliseconds>(timeout) * 3 / 4);
}

// Restarts the timer only when it is off or its interval changed. follow() calls this every 500
// ms, so restarting on every call would keep pushing back a 60 s poll, which would then never
// fire.
void keepPolling(QTimer& timer, bool on, seconds every) {
    const int ms = static_cast<int>(std::chrono::duration_cast<milliseconds>(every).count());
    if (!on || ms <= 0)
        timer.stop();
    else if (!timer.isActive() || timer.interval() != ms)
        timer.start(ms);
}

} // namespace

// One thread that runs jobs in order; what a job returns runs afterwards on the window's thread.
class RouterWatch::Worker {
  public:
    using Job = std::function<std::function<void()>()>;
    // thread_ is declared last, so the thread starts only after the mutex, queue, flag and
    // receiver_ are constructed.
    Worker() : thread_([this] { run(); }) {}
    // Drops the jobs not started, waits for the running one (jobs are bounded).
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            // Jobs not yet started are discarded, and stop_ makes run() return before it takes
            // another job. join then waits for the running job.
            stop_ = true;
            jobs_.clear();
        }
        wake_.notify_all();
        thread_.join();
    }
    void post(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

  private:
    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers spurious wakeups.
                wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (stop_)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock, so post() is not held up. An empty continuation means nothing
            // has to run on the window's thread.
            if (std::function<void()> then = job())
                QMetaObject::invokeMethod(&receiver_, std::move(then), Qt::QueuedConnection);
        }
    }

    QObject receiver_; // on the window's thread; what it has not run yet goes with it
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

// timeout and at come from the grant, and at starts the kHearBound window. heard turns true once a
// NOTIFY with this sid arrives.
struct RouterWatch::Subscription {
    sources::HttpUrl events;
    std::string sid;
    seconds timeout{0};
    Clock::time_point at;
    bool heard = false;
};

// The subscription the gateway has granted and not yet ended, as the worker last left it: the
// watch's end unsubscribes it even when the grant's answer never reached the window.
struct RouterWatch::Shared {
    std::mutex mutex;
    std::optional<std::pair<sources::HttpUrl, std::string>> live;
    std::vector<std::string> earlySids; // NOTIFYs heard before the grant arrived
};

RouterWatch::RouterWatch(Shell& shell, std::function<bool()> busy, std::function<void()> check)
    : shell_(shell), busy_(std::move(busy)), check_(std::move(check)),
      shared_(std::make_shared<Shared>()), gena_(std::make_unique<Worker>()),
      looker_(std::make_unique<Worker>()) {
    // memory_ is lent to the shell state here and withdrawn with nullptr in the destructor.
    lendMemory(shell_.state(), &memory_);
    // An unguessable path: with the gateway's address check, nobody else reaches the callback.
    callbackPath_ =
        "/vantora/" + QString::number(QRandomGenerator::system()->generate64(), 16).toStdString();
    for (QTimer* t : {&settle_, &renew_, &checkLater_})
        t->setSingleShot(true);
    connect(&follow_, &QTimer::timeout, this, [this] { follow(); });
    // During a look-up, the empty string stands for an event that named nothing. lookedUp compares
    // it with the found address and calls heard() again when they differ.
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (lookingUp_)
            heardDuringLookUp_ = std::string(); // asked again once the running look-up ends
        else
            lookUp(sources::Source::Router);
    });
    connect(&renew_, &QTimer::timeout, this, [this] { renewNow(); });
    connect(&routerPoll_, &QTimer::timeout, this, [this] {
        if (!lookingUp_)
            lookUp(sources::Source::Router);
    });
    connect(&echoPoll_, &QTimer::timeout, this, [this] {
        if (!lookingUp_)
            lookUp(sources::Source::Echo);
    });
    connect(&checkLater_, &QTimer::timeout, this, [this] { startCheck(); });
    follow_.start(kFollowEvery);
}

RouterWatch::~RouterWatch() {
    end();
    lendMemory(shell_.state(), nullptr);
}

// Timers stop first so no new jobs are posted. Each Worker then waits for its running job and
// drops the rest along with their pending continuations. The callback listener closes last. Only
// then is the live subscription, including one whose grant never reached the window, unsubscribed
// on this thread.
void RouterWatch::end() {
    for (QTimer* t : {&follow_, &settle_, &renew_, &routerPoll_, &echoPoll_, &checkLater_})
        t->stop();
    looker_.reset();
    gena_.reset();
    listener_.reset();
    routerOn_ = echoOn_ = false;
    std::optional<std::pair<sources::HttpUrl, std::string>> live;
    {
        std::lock_guard lock(shared_->mutex);
        live = shared_->live;
    }
    if (live) {
        {
            std::lock_guard lock(shared_->mutex);
            // Cleared before the unsubscribe, so a second end() (the destructor calls it too) does
            // nothing more.
            shared_->live.reset();
        }
        const Status s = sources::unsubscribe(live->first, live->second, kExitBound);
        if (s)
            log::info("router.unsubscribed");
        else
            log::warning("router.unsubscribe_failed", {{"reason", s.error().text}});
    }
}

// With no remembered source every source counts. Otherwise only the one the address last came from
// counts.
bool RouterWatch::relevant(sources::Source source) const {
    return !memory_.lastSource || *memory_.lastSource == source;
}

void RouterWatch::follow() {
    if (!gena_ || !looker_)
        return; // ended
    settings_ = sources::readSettings(conf::current());
    // Echo also needs a positive echo poll period, and it has no event path.
    const bool active = shell_.isActive() && settings_.reactToChanges;
    routerOn_ =
        active && settings_.isEnabled(sources::Source::Router) && relevant(sources::Source::Router);
    echoOn_ = active && settings_.isEnabled(sources::Source::Echo) &&
              settings_.echoPoll.count() > 0 && relevant(sources::Source::Echo);
    const bool eventsOn = routerOn_ && settings_.routerEvents;
    // Event watching is off: the subscription ends, the listener closes and both retry times
    // clear, so turning events back on tries at once.
    if (!eventsOn) {
        endSubscription();
        listener_.reset();
        announceRetryAt_ = {};
        retryAt_ = {};
        settle_.stop();
    } else {
        if (!listener_)
            listener_ = std::make_unique<EventListener>(
                [this](const sources::EventRequest& r) { return notified(r); },
                [this](const sources::Announcement& a) {
                    // A nonzero result passes no address, but still counts as naming a status.
                    heard(a.result == 0 ? std::optional(a.address) : std::nullopt, true);
                });
        // Tries the announcement socket at most every 30 s while it is not bound. With no gateway
        // or no local address toward it, that try is skipped.
        if (!listener_->hearsAnnouncements() && Clock::now() >= announceRetryAt_) {
            announceRetryAt_ = Clock::now() + seconds(30);
            const std::string gateway = sources::defaultGatewayAddress();
            const std::string local = gateway.empty() ? "" : sources::localAddressToward(gateway);
            if (!local.empty())
                (void)listener_->listenForAnnouncements(local, gateway);
        }
        // Subscribes only when none stands and none is in flight, the retry time has passed, and
        // no cycle runs.
        if (!subscription_ && !subscribing_ && Clock::now() >= retryAt_ && !(busy_ && busy_()))
            subscribeNow();
    }
    // Polling the router stops only once an event has actually been heard, so a subscription the
    // gateway grants but never uses keeps the poll.
    const bool eventsHeard = subscription_ && subscription_->heard;
    keepPolling(routerPoll_, routerOn_ && !eventsHeard, settings_.routerPoll);
    keepPolling(echoPoll_, echoOn_, settings_.echoPoll);
    showStatus();
}

// Runs in two stages on gena_. The first finds the gateway and the local address toward it. Its
// continuation opens the callback listener and posts the second stage, the subscription, whose own
// continuation records the grant.
void RouterWatch::subscribeNow() {
    if (!gena_ || !looker_)
        return; // ended
    subscribing_ = true;
    gena_->post([this, settings = settings_]() -> std::function<void()> {
        auto device = sources::knownRouter();
        if (!device) {
            (void)sources::fromRouter(settings); // finds the gateway, when there is one
            device = sources::knownRouter();
        }
        std::string why, local;
        if (!device)
            why = "no UPnP gateway";
        else if (!device->events)
            why = "the gateway offers no events";
        else if ((local = sources::localAddressToward(device->events->host)).empty())
            why = "no route to the gateway";
        return [this, device, local, why] {
            if (!why.empty()) {
                subscribed(fail(why), {});
                return;
            }
            // Watching was turned off meanwhile, so the attempt is abandoned without setting a
            // retry delay.
            if (!routerOn_ || !settings_.routerEvents || !listener_) {
                subscribing_ = false;
                return;
            }
            // No subscription stands now: the callback listens afresh, for this gateway.
            (void)listener_->listenForEvents(local, device->events->host);
            if (!listener_->port()) {
                subscribed(fail("no port for the router's events"), {});
                return;
            }
            const std::string callback =
                "http://" + local + ":" + std::to_string(listener_->port()) + callbackPath_;
            gena_->post([this, events = *device->events, callback,
                         timeout = settings_.routerSubscribe,
                         shared = shared_]() -> std::function<void()> {
                // On success the grant goes into Shared at once, so end() can unsubscribe it even
                // if the continuation never runs.
                Result<sources::Granted> granted =
                    sources::subscribe(events, callback, timeout, kGenaBound);
                if (granted) {
                    std::lock_guard lock(shared->mutex);
                    shared->live = std::pair(events, granted->sid);
                }
                return [this, granted, events, callback] {
                    if (granted) {
                        // Filled in before the port check, so endSubscription() below can
                        // unsubscribe this grant.
                        subscription_ = std::make_unique<Subscription>();
                        subscription_->events = events;
                        subscription_->sid = granted->sid;
                        // Stopped and started again meanwhile: the callback is not this one.
                        if (!listener_ || callback.find(":" + std::to_string(listener_->port()) +
                                                        "/") == std::string::npos) {
                            subscribing_ = false;
                            endSubscription();
                            return;
                        }
                    }
                    subscribed(granted, callback);
                };
            });
        };
    });
}

// A refusal stops the callback port and waits kRetryAfter before trying again. A grant depends on
// subscription_, which the caller sets, and it looks through the parked sids for a NOTIFY that
// came first.
void RouterWatch::subscribed(Result<sources::Granted> granted, const std::string& callback) {
    subscribing_ = false;
    if (!granted) {
        log::warning("router.events_refused", {{"reason", granted.error().text}});
        if (listener_)
            listener_->stopEvents();
        retryAt_ = Clock::now() + kRetryAfter;
        showStatus();
        return;
    }
    subscription_->timeout = granted->timeout;
    subscription_->at = Clock::now();
    {
        std::lock_guard lock(shared_->mutex);
        for (const std::string& sid : shared_->earlySids)
            subscription_->heard = subscription_->heard || sid == granted->sid;
        shared_->earlySids.clear();
    }
    log::info("router.subscribed",
              {{"callback", callback}, {"timeout_s", std::to_string(granted->timeout.count())}});
    // Settings changed while subscribing, so the fresh grant is ended at once.
    if (!routerOn_ || !settings_.routerEvents) {
        endSubscription();
        return;
    }
    renew_.start(renewAfter(granted->timeout));
    // Once the first event's time is up, the page and the polls say whether it came.
    QTimer::singleShot(kHearBound, this, [this] { follow(); });
    follow();
}

void RouterWatch::renewNow() {
    if (!gena_ || !looker_)
        return; // ended
    if (!subscription_)
        return;
    // The renewal captures this sid, and the continuation ignores the answer once subscription_
    // holds another.
    gena_->post([this, events = subscription_->events, sid = subscription_->sid,
                 timeout = settings_.routerSubscribe, shared = shared_]() -> std::function<void()> {
        Result<sources::Granted> granted = sources::renew(events, sid, timeout, kGenaBound);
        {
            std::lock_guard lock(shared->mutex);
            if (granted)
                shared->live = std::pair(events, granted->sid);
            else
                shared->live.reset();
        }
        return [this, granted, sid] {
            if (!subscription_ || subscription_->sid != sid)
                return;
            if (granted) {
                subscription_->timeout = granted->timeout;
                subscription_->sid = granted->sid;
                log::info("router.renewed",
                          {{"timeout_s", std::to_string(granted->timeout.count())}});
                renew_.start(renewAfter(granted->timeout));
                return;
            }
            // The gateway forgot it (restarted, or the time ran out): a fresh one.
            log::warning("router.renew_failed", {{"reason", granted.error().text}});
            // Dropped without an unsubscribe. retryAt_ cleared lets the follow() call below
            // subscribe anew at once, unless a cycle runs.
            subscription_.reset();
            retryAt_ = {};
            follow();
        };
    });
}

// renew_ stops even with no subscription. The unsubscribe queues behind any earlier gena_ job.
// Shared is cleared only if it still holds this sid, so a newer grant recorded meanwhile stays.
// Announcements are kept.
void RouterWatch::endSubscription() {
    if (!gena_ || !looker_)
        return; // ended
    renew_.stop();
    if (!subscription_)
        return;
    gena_->post([events = subscription_->events, sid = subscription_->sid,
                 shared = shared_]() -> std::function<void()> {
        const Status s = sources::unsubscribe(events, sid, kGenaBound);
        {
            std::lock_guard lock(shared->mutex);
            if (shared->live && shared->live->second == sid)
                shared->live.reset();
        }
        if (s)
            log::info("router.unsubscribed");
        else
            log::warning("router.unsubscribe_failed", {{"reason", s.error().text}});
        return {};
    });
    subscription_.reset();
    if (listener_)
        listener_->stopEvents();
}

// Called from the listener's readFrom on the window's thread, and the return value is the HTTP
// status sent back. A wrong path, a wrong sid, or no subscription and none in flight gets 412.
int RouterWatch::notified(const sources::EventRequest& request) {
    if (request.path != callbackPath_)
        return 412;
    if (subscription_) {
        if (request.sid != subscription_->sid)
            return 412;
        subscription_->heard = true;
    } else if (subscribing_) {
        // The first event may come before the grant's answer has been read.
        std::lock_guard lock(shared_->mutex);
        // At most four sids are parked until subscribed() reads them.
        if (shared_->earlySids.size() < 4)
            shared_->earlySids.push_back(request.sid);
    } else {
        return 412;
    }
    // Passes whatever the body names: an address, and whether it names a status.
    const sources::EventNews news = sources::eventNews(request.body);
    heard(news.address, news.status.has_value());
    // Not from inside the listener's own call: following may close it.
    QMetaObject::invokeMethod(
        this, [this] { follow(); }, Qt::QueuedConnection);
    return 200;
}

// During a look-up only the latest event is kept, for lookedUp to judge. Otherwise eventSettle
// gives a delay, or none when the event does not call for a look-up.
void RouterWatch::heard(const std::optional<std::string>& named, bool namesStatus) {
    if (!routerOn_)
        return;
    if (lookingUp_) {
        heardDuringLookUp_ = named ? named : std::optional<std::string>("");
        return;
    }
    const auto settle =
        sources::eventSettle(named, namesStatus, shell_.state().lastIP.toStdString(),
                             settings_.acceptPrivate, settings_.useIPv6);
    if (!settle)
        return;
    // Only ever sooner: the event that names the new address ends a longer settle.
    if (!settle_.isActive() || settle_.remainingTime() > settle->count())
        settle_.start(*settle);
}

void RouterWatch::lookUp(sources::Source source) {
    if (!gena_ || !looker_)
        return; // ended
    // Keeps the settle timer and both polls from starting a second look-up meanwhile.
    lookingUp_ = true;
    ++lookups_;
    looker_->post([this, source, settings = settings_]() -> std::function<void()> {
        const sources::Outcome outcome = sources::ask(source, settings);
        return [this, source, outcome] { lookedUp(source, outcome); };
    });
}

void RouterWatch::lookedUp(sources::Source source, const sources::Outcome& outcome) {
    lookingUp_ = false;
    const auto during = std::exchange(heardDuringLookUp_, std::nullopt);
    const std::string published = shell_.state().lastIP.toStdString();
    // A check starts only while active, for a found address that differs from the published
    // lastIP, and from a source that still counts.
    if (shell_.isActive() && !outcome.address.empty() && outcome.address != published &&
        relevant(source)) {
        // Only the source the address came from stands for every source; after an off-line
        // detection the cycle asks them all.
        if (memory_.lastSource == source)
            memory_.found = Memory::Found{source, outcome.address, Clock::now()};
        else
            memory_.found.reset();
        // Marks this find, so startCheck can tell whether the cycle it started took it.
        ++foundId_;
        log::info("address.event", {{"action", "check"},
                                    {"source", sources::sourceKey(source)},
                                    {"address", outcome.address}});
        // Recorded before startCheck, so a running cycle defers it through checkLater_ instead of
        // losing it.
        pendingCheck_ = source;
        startCheck();
    }
    // An event heard meanwhile that names something else than what was found asks again.
    if (during && *during != outcome.address)
        heard(during->empty() ? std::nullopt : std::optional(*during), true);
}

// Inactive drops the pending check, and a running cycle retries it every 100 ms. check_ runs
// synchronously. memory_.found is cleared afterwards only if no newer find arrived during it.
void RouterWatch::startCheck() {
    if (!pendingCheck_)
        return;
    if (!shell_.isActive()) {
        pendingCheck_.reset();
        return;
    }
    if (busy_ && busy_()) {
        checkLater_.start(100); // right after the running cycle
        return;
    }
    pendingCheck_.reset();
    const std::uint64_t id = foundId_;
    ++checks_;
    if (check_)
        check_();
    if (foundId_ == id)
        memory_.found.reset(); // taken by the cycle it was found for
}

// The checks run in order, and the first one that applies gives the text.
QString RouterWatch::statusText() const {
    if (!shell_.isActive())
        return QStringLiteral("not in use while inactive");
    if (!settings_.isEnabled(sources::Source::Router))
        return QStringLiteral("not in use (My router is not ticked)");
    if (!settings_.reactToChanges)
        return QStringLiteral("not in use (republishing at once is off)");
    if (!relevant(sources::Source::Router))
        return QStringLiteral("not in use (the address comes from another source)");
    // For example, a 60 s router poll adds ", asking every 60 s". A zero poll adds nothing.
    const QString asking =
        settings_.routerPoll.count() > 0
            ? QStringLiteral(", asking every %1 s").arg(settings_.routerPoll.count())
            : QString();
    if (!settings_.routerEvents)
        return QStringLiteral("off") + asking;
    if (subscription_ && subscription_->heard)
        return QStringLiteral("subscribed");
    // Before the first try (the activation's look-up runs) and while the first event may come.
    if (subscribing_ || (subscription_ && Clock::now() - subscription_->at < kHearBound) ||
        (!subscription_ && retryAt_ == Clock::time_point{}))
        return QStringLiteral("subscribing . . .");
    return QStringLiteral("not offered") + asking;
}

// Logs only when the text changes, so the 500 ms follow() does not repeat the same state.
void RouterWatch::showStatus() {
    const QString now = statusText();
    if (now == status_)
        return;
    status_ = now;
    log::info("router.events", {{"state", now.toStdString()}});
}

} // namespace vt::address
