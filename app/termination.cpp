#include "app/termination.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vt {
namespace {
int pipeFds[2] = {-1, -1};

extern "C" void onSignal(int) {
    const char byte = 1;
    // A full pipe already holds a pending wake-up: losing this byte loses nothing.
    [[maybe_unused]] auto n = ::write(pipeFds[1], &byte, 1);
}
} // namespace

bool catchTerminationSignals() {
    if (pipeFds[0] >= 0)
        return true;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // SIGHUP: the terminal or session that started the program went away.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
    return true;
}

bool onTerminationSignal(QObject* context, std::function<void()> handler) {
    if (!catchTerminationSignals())
        return false;
    auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [handler = std::move(handler)] {
                         char buf[64];
                         while (::read(pipeFds[0], buf, sizeof buf) > 0) {
                         }
                         handler();
                     });
    return true;
}

} // namespace vt
