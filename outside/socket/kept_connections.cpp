/*
 * Keeps one process-wide count of live KeepConnections scopes and a list of closers under a single
 * mutex. Each scope adds one to the count; when the last scope ends, every registered closer runs,
 * outside the lock. Closers are never removed.
 */
#include "outside/socket/kept_connections.h"

#include <mutex>
#include <vector>

namespace vt::net {
namespace {

struct Keeping {
    std::mutex m;
    int scopes = 0;
    std::vector<std::function<void()>> closers;
};

Keeping& keeping() {
    static Keeping k;
    return k;
}

} // namespace

KeepConnections::KeepConnections() {
    Keeping& k = keeping();
    std::lock_guard lock(k.m);
    ++k.scopes;
}

KeepConnections::~KeepConnections() {
    Keeping& k = keeping();
    std::vector<std::function<void()>> closers;
    {
        std::lock_guard lock(k.m);
        if (--k.scopes > 0)
            return;
        // The closers are copied, not moved, so they stay registered for the next time the last
        // scope ends.
        closers = k.closers;
    }
    // Outside the lock: a closer asks keepingConnections() and takes its own locks.
    for (const auto& close : closers)
        close();
}

bool keepingConnections() {
    Keeping& k = keeping();
    std::lock_guard lock(k.m);
    return k.scopes > 0;
}

void onKeepingEnds(std::function<void()> closeKept) {
    Keeping& k = keeping();
    std::lock_guard lock(k.m);
    k.closers.push_back(std::move(closeKept));
}

} // namespace vt::net
