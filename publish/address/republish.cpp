#include "publish/address/republish.h"

#include "outside/conf/conf.h"
#include "outside/log/log.h"
#include "publish/sources/rules.h"

namespace vt::address {

Republisher::Republisher(Shell& shell, std::function<bool()> busy, std::function<void()> check,
                         std::chrono::milliseconds settle)
    : shell_(shell), busy_(std::move(busy)), check_(std::move(check)), settle_(settle) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { settled(); });
}

void Republisher::addressChanged() {
    const sources::Settings settings = sources::readSettings(conf::current());
    if (settings.plain() || !settings.reactToChanges || !shell_.isActive())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!pending_) {
        pending_ = true;
        firstEvent_ = now;
    }
    // Each event of a burst restarts the settle delay, but a steady stream of events must not
    // put the check off for ever: after three delays the running timer is left alone.
    if (now - firstEvent_ < 3 * settle_ || !timer_.isActive())
        timer_.start(settle_);
}

void Republisher::settled() {
    if (!pending_)
        return;
    if (!shell_.isActive()) {
        pending_ = false;
        return;
    }
    if (busy_ && busy_()) {
        timer_.start(std::chrono::milliseconds(100)); // right after the running cycle
        return;
    }
    pending_ = false;
    ++checks_;
    log::info("address.event", {{"action", "check"}});
    if (check_)
        check_();
}

} // namespace vt::address
