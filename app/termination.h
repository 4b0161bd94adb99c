// SIGTERM, SIGINT and SIGHUP as events of the window's loop: the handler runs on the loop's
// thread, after the signal handler itself has only written one byte to a pipe.
#pragma once

#include <functional>

class QObject;

namespace vt {
// Runs handler on the event loop when SIGTERM, SIGINT or SIGHUP arrives. Call once, from the
// loop's thread, with a context object that outlives the loop; false when the pipe cannot be
// made.
bool onTerminationSignal(QObject* context, std::function<void()> handler);
} // namespace vt
