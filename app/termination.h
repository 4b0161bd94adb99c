// SIGTERM, SIGINT and SIGHUP as events of the window's loop: the handler runs on the loop's
// thread, after the signal handler itself has only written one byte to a pipe.
#pragma once

#include <functional>

class QObject;

namespace vt {
// Catches SIGTERM, SIGINT and SIGHUP from now on. A signal that arrives before a handler is
// connected waits in the pipe and reaches the handler once it is connected, so a program still
// starting up ends through its shutdown too. False when the pipe cannot be made.
bool catchTerminationSignals();
// Runs handler on the event loop when SIGTERM, SIGINT or SIGHUP arrives (or arrived since
// catchTerminationSignals). Call once, from the loop's thread, with a context object that
// outlives the loop; false when the pipe cannot be made.
bool onTerminationSignal(QObject* context, std::function<void()> handler);
} // namespace vt
