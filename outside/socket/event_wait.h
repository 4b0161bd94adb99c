// Waiting without freezing the window: a blocking job runs on a long-lived worker thread while
// the calling (window) thread keeps processing its events, and the wait has a hard bound.
#pragma once

#include <chrono>
#include <functional>

namespace vt::net {

// Runs job on an idle worker (one is started when none is idle, so a job never queues behind
// another) and lets pending events run (when a Qt application exists) until the job ends or
// bound passes. True when the job ended in time; what the job held is let go by then. On
// time-out the job is left to end on its own, so it must own or share everything it touches.
[[nodiscard]] bool runWithEvents(std::function<void()> job, std::chrono::milliseconds bound);

// Runs job on an idle worker (as runWithEvents does) without waiting for it: for work whose end
// nobody needs to see, such as saying goodbye to a server.
void runInBackground(std::function<void()> job);

// Lets pending events run for the given time (or just sleeps without a Qt application).
void pauseWithEvents(std::chrono::milliseconds time);

} // namespace vt::net
