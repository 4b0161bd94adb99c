#include "outside/socket/event_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vt::net {
namespace {

struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

// Events are run only on the thread that owns the application object: that is the window
// thread; any other caller simply waits.
bool onEventThread() {
    auto* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

constexpr auto slice = std::chrono::milliseconds(10);

} // namespace

bool runWithEvents(std::function<void()> job, std::chrono::milliseconds bound) {
    auto done = std::make_shared<Done>();
    std::thread worker([done, job = std::move(job)] {
        job();
        std::lock_guard lock(done->m);
        done->done = true;
        done->cv.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const bool events = onEventThread();
    bool finished = false;
    for (;;) {
        if (events)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::unique_lock lock(done->m);
        const auto now = std::chrono::steady_clock::now();
        if (done->done) {
            finished = true;
            break;
        }
        if (now >= deadline)
            break;
        done->cv.wait_until(lock, std::min(deadline, now + slice), [&] { return done->done; });
    }
    if (finished)
        worker.join();
    else
        worker.detach(); // it shares its state with us and ends on its own bound
    return finished;
}

void pauseWithEvents(std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    const bool events = onEventThread();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return;
        if (events)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            slice, deadline - std::chrono::steady_clock::now()));
    }
}

} // namespace vt::net
