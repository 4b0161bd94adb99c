// Waiting without freezing the window: a blocking job runs on a worker thread while the
// calling (window) thread keeps processing its events, and the wait has a hard bound.
#pragma once

#include <chrono>
#include <functional>

namespace vt::net {

// Runs job on a worker thread and lets pending events run (when a Qt application exists)
// until the job ends or bound passes. True when the job ended in time. On time-out the worker
// is left to end on its own, so the job must own or share everything it touches.
[[nodiscard]] bool runWithEvents(std::function<void()> job, std::chrono::milliseconds bound);

// Lets pending events run for the given time (or just sleeps without a Qt application).
void pauseWithEvents(std::chrono::milliseconds time);

} // namespace vt::net
