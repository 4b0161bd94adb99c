// Desktop notifications (org.freedesktop.Notifications over the session bus) and the watch
// that turns the minute cycle's logged events into them: an address change with republished
// pages, uploads failing three cycles in a row, a remote file's new location.
#pragma once

#include "outside/log/log.h"

#include <QString>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/rules.h"

namespace vt::desktop {

// Sends notifications; returns at once. Without a session bus or a notification service
// nothing happens (the bus's error reply is ignored), so nothing depends on one being there.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void send(const QString& summary, const QString& body);
};

// Tells the user once, when a new catalogue key was made at the first start: where the key is
// kept and that a backup of the catalogue without it cannot be opened.
void notifyKeyCreated(Notifier& notifier, const QString& where, const QString& cataloguePath);

// What a cycle's events amount to (the texts of the notifications come from here).
struct CycleSummary {
    QString newAddress;      // from "address.changed"; empty when the address stayed
    QStringList republished; // files of "page.republished"
    int failures = 0, successes = 0;
    QString lastFailure; // "FILE: REASON" of the last failed upload
};

// Follows the log's events (as the log's observer, for as long as it lives) and notifies at the
// end of each minute cycle, as the [desktop] settings of the moment allow.
class CycleWatch {
  public:
    explicit CycleWatch(Notifier& notifier);
    ~CycleWatch();
    CycleWatch(const CycleWatch&) = delete;
    CycleWatch& operator=(const CycleWatch&) = delete;

    // One logged event (any thread; only recorded here).
    void event(std::string_view name, const std::vector<log::Field>& fields);
    // The minute cycle ended: notifies what it did, then starts a new summary.
    void cycleEnded();
    // A remote file changed and its new copy was saved at localPath.
    void locationChanged(const QString& webSite, const QString& localPath);
    // A name stopped following the address (once per stop; the reason is in body).
    void nameStopped(const QString& summary, const QString& body);

    int streak() const { return streak_.length(); }

  private:
    Notifier& notifier_;
    std::mutex mutex_;
    CycleSummary summary_;
    FailureStreak streak_;
};

} // namespace vt::desktop
