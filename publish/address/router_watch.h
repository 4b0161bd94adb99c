// Hearing the router's address change at once. While the program is active with "My router"
// ticked (and "Republish at once" on), the watch subscribes to the gateway's WANIPConnection
// events (UPnP GENA: renewed before its time is up, ended at deactivation and exit) and listens
// for NAT-PMP announcements, from the gateway alone. An event that may mean a new address lets
// the change settle (shortly when the event names the new address), asks the router once and,
// when that look-up found a new address, starts the minute cycle's check, whose detections take
// that address instead of asking the sources again. A router that sends no events is asked every
// router_poll_s instead; the echo address every echo_poll_s when set. Only while the router (or
// the echo address) is the source the current address came from, or none is.
#pragma once

#include "outside/result.h"
#include "publish/address/address.h"
#include "publish/sources/router_rules.h"
#include "publish/sources/rules.h"
#include "shell/shell.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vt::address {

class EventListener;

class RouterWatch : public QObject {
  public:
    // busy: whether a cycle (or an activation) runs now; check: the minute cycle itself.
    RouterWatch(Shell& shell, std::function<bool()> busy, std::function<void()> check);
    // Ends the subscription (a bounded request) before it goes.
    ~RouterWatch() override;
    // Stops for good, as the program ends: the subscription is ended (within 1 s).
    void end();

    // What the Address page shows after "Router events:": "subscribed", "not offered, asking
    // every 15 s", ...
    QString statusText() const;
    // How many look-ups events and polls made, and how many checks they started (for tests).
    int lookups() const { return lookups_; }
    int checksStarted() const { return checks_; }

  private:
    class Worker;
    struct Subscription;
    struct Shared;

    void follow();
    void subscribeNow();
    void subscribed(Result<sources::Granted> granted, const std::string& callback);
    void renewNow();
    void endSubscription();
    int notified(const sources::EventRequest& request);
    void heard(const std::optional<std::string>& named, bool namesStatus);
    void lookUp(sources::Source source);
    void lookedUp(sources::Source source, const sources::Outcome& outcome);
    void startCheck();
    bool relevant(sources::Source source) const;
    void showStatus();

    Shell& shell_;
    std::function<bool()> busy_;
    std::function<void()> check_;
    Memory memory_;
    sources::Settings settings_;
    bool routerOn_ = false, echoOn_ = false;

    std::unique_ptr<EventListener> listener_;
    std::unique_ptr<Subscription> subscription_;
    std::shared_ptr<Shared> shared_;
    bool subscribing_ = false;
    std::chrono::steady_clock::time_point retryAt_{}, announceRetryAt_{};
    std::string callbackPath_;

    QTimer follow_, settle_, renew_, routerPoll_, echoPoll_, checkLater_;
    bool lookingUp_ = false;
    std::optional<std::string> heardDuringLookUp_; // "" for an event that named no address
    std::optional<sources::Source> pendingCheck_;
    std::uint64_t foundId_ = 0;
    int lookups_ = 0, checks_ = 0;
    QString status_;

    // Declared last: destroyed first, so no job's result reaches a half-destroyed watch.
    std::unique_ptr<Worker> gena_, looker_;
};

} // namespace vt::address
