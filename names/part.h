// The names in the running program: after every address check of the minute cycle (and, for
// IPv6, about a second after the kernel's address events) one run over all names starts on a
// worker thread, never on the window's; its outcome comes back to the window's thread, where it
// goes to the "Names" page, the tray's tooltip (the window's "namesStatus" property) and, when
// an entry stops, one desktop notification. Nothing happens while the list is empty: without a
// names file the catalogue's key is not even asked for.
#pragma once

#include "names/updater.h"
#include "shell/shell.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vt::names {

class Part : public QObject {
    Q_OBJECT
  public:
    // password: the catalogue's key (asked for once, when a names file is there); notify: one
    // desktop notification (summary, body).
    Part(Shell& shell, std::function<Result<std::string>()> password,
         std::function<void(const QString&, const QString&)> notify,
         std::chrono::milliseconds settle = std::chrono::milliseconds(1000));
    ~Part() override;

    // The address check of the minute cycle has ended (its outcome is in the shell's state).
    void addressChecked();
    // The kernel reported an address or default-route change.
    void addressEvent();
    // "Update now": every name with a confirmed address is sent, changed or not.
    void updateNow();

    // The names as saved ("" error when the names file could not be read: see loadError()).
    std::vector<Name> names();
    std::string loadError() const { return loadError_; }
    // Seals and writes the list, then runs at once for what changed.
    Status setNames(std::vector<Name> names);
    // Each carried family of each name with its last result.
    std::vector<Line> lines();
    // How the last run chose its IPv6 address, or why it had none ("" when no name carries IPv6).
    std::string ipv6Reason() const { return last_.v6Reason; }
    // The tooltip's line ("" without names).
    QString summary() const { return summary_; }
    // Whether a run is under way.
    bool running() const { return worker_.joinable(); }
    // Runs finished so far (for tests).
    int runs() const { return runs_; }

  signals:
    // A run ended or the list changed.
    void changed();

  private:
    bool load();
    void start(bool force);
    void finished(const std::vector<Outcome>& outcomes, const Addresses& used);
    void publishSummary();

    Shell& shell_;
    std::function<Result<std::string>()> password_;
    std::function<void(const QString&, const QString&)> notify_;
    std::string folder_;
    std::unique_ptr<Updater> updater_;
    bool loaded_ = false;
    std::string loadError_;
    std::string v4_;         // the IPv4 address the last detection confirmed
    std::string detectedV6_; // an IPv6 address the detection confirmed (its only address)
    Addresses last_;         // what the last run used
    std::string lastV6Reason_;
    std::string lastChange_; // "home.example.net 198.51.100.7 at 14:03:12"
    QTimer settle_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    bool pending_ = false, pendingForce_ = false;
    QString summary_;
    int runs_ = 0;
};

} // namespace vt::names
