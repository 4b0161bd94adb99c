#include "outside/socket/event_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <condition_variable>
#include <deque>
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

// Worker threads that outlive their jobs: starting a thread for every network step cost more
// than most steps. A job goes to an idle worker; a new worker starts only when none is idle (a
// job left running after its caller's time-out, or a wait begun while another waits), so no
// job ever queues behind another. Extra workers end after a while without work; the last one
// stays for the program's life.
class Workers {
  public:
    // Runs job, then done (when given) once the worker counts as idle again, so that a caller
    // who goes on at done finds it free for the next job.
    void run(std::function<void()> job, std::function<void()> done) {
        std::lock_guard lock(m_);
        jobs_.push_back({std::move(job), std::move(done)});
        if (idle_ < jobs_.size()) {
            ++threads_;
            std::thread([this] { serve(); }).detach();
        } else {
            cv_.notify_one();
        }
    }

  private:
    struct Task {
        std::function<void()> job, done;
    };

    void serve() {
        std::unique_lock lock(m_);
        ++idle_;
        for (;;) {
            if (!cv_.wait_for(lock, kSpareLife, [this] { return !jobs_.empty(); })) {
                if (threads_ > 1) {
                    --threads_;
                    --idle_;
                    return;
                }
                continue;
            }
            --idle_;
            Task task = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            task.job();
            task.job = nullptr; // what the job holds goes before anyone hears of its end
            lock.lock();
            ++idle_;
            if (task.done) {
                lock.unlock();
                task.done();
                lock.lock();
            }
        }
    }

    static constexpr auto kSpareLife = std::chrono::seconds(30);
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Task> jobs_;
    std::size_t idle_ = 0, threads_ = 0;
};

Workers& workers() {
    // Never destroyed: a worker may still be running a job left behind when the program ends.
    static Workers* w = new Workers;
    return *w;
}

} // namespace

bool runWithEvents(std::function<void()> job, std::chrono::milliseconds bound) {
    auto done = std::make_shared<Done>();
    workers().run(std::move(job), [done] {
        std::lock_guard lock(done->m);
        done->done = true;
        done->cv.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const bool events = onEventThread();
    for (;;) {
        if (events)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::unique_lock lock(done->m);
        if (done->done)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false; // the job shares its state with the caller and ends on its own bound
        done->cv.wait_until(lock, std::min(deadline, now + slice), [&] { return done->done; });
    }
}

void runInBackground(std::function<void()> job) {
    workers().run(std::move(job), nullptr);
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
