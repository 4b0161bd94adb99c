// Republishing within seconds of an address change: the kernel's address and default-route
// events start the minute cycle's address check after a short settle delay, bursts coalesced,
// never while a cycle runs (it then runs right after that one). Only while the program is
// active and the address settings go beyond the computer's name with "react to changes" on:
// with the plain settings the minute tick alone checks, as it always did.
#pragma once

#include "shell/shell.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vt::address {

class Republisher : public QObject {
  public:
    // busy: whether a cycle (or an activation) runs now; check: the minute cycle itself.
    Republisher(Shell& shell, std::function<bool()> busy, std::function<void()> check,
                std::chrono::milliseconds settle = std::chrono::milliseconds(1000));

    // An address or default-route event from the kernel.
    void addressChanged();
    // How many checks the events started (for tests).
    int checksStarted() const { return checks_; }

  private:
    void settled();

    Shell& shell_;
    std::function<bool()> busy_;
    std::function<void()> check_;
    std::chrono::milliseconds settle_;
    QTimer timer_;
    std::chrono::steady_clock::time_point firstEvent_{};
    bool pending_ = false;
    int checks_ = 0;
};

} // namespace vt::address
