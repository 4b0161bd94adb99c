// The bounded waits: jobs run on long-lived workers, a job left behind after its bound holds
// up no later one, the window's events run meanwhile (and may wait themselves), and a job's
// captures are let go when the wait returns.
#include "outside/socket/event_wait.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace std::chrono;
using vt::net::runWithEvents;

TEST(EventWait, StepsRunOnLongLivedWorkersNotOneThreadEach) {
    std::set<std::thread::id> workers;
    for (int i = 0; i < 50; ++i) {
        std::thread::id id;
        ASSERT_TRUE(runWithEvents([&id] { id = std::this_thread::get_id(); }, seconds(5)));
        EXPECT_NE(id, std::this_thread::get_id());
        workers.insert(id);
    }
    // One after the other, the same worker takes every step.
    EXPECT_EQ(workers.size(), 1u);
}

TEST(EventWait, AJobLeftBehindHoldsUpNoLaterJob) {
    std::promise<void> release;
    auto stuck = std::make_shared<std::shared_future<void>>(release.get_future().share());
    const auto start = steady_clock::now();
    EXPECT_FALSE(runWithEvents([stuck] { stuck->wait(); }, milliseconds(100)));
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    // The stuck job still holds its worker: the next job gets another one at once.
    const auto next = steady_clock::now();
    EXPECT_TRUE(runWithEvents([] {}, seconds(5)));
    EXPECT_LT(steady_clock::now() - next, seconds(1));
    release.set_value();
}

TEST(EventWait, EventsRunAndMayWaitThemselves) {
    // A timer's handler that waits for a job of its own while the outer wait runs: both end,
    // the inner one first.
    std::atomic<int> order{0};
    int inner = 0, outer = 0;
    QTimer::singleShot(20, [&] {
        EXPECT_TRUE(runWithEvents([] {}, seconds(5)));
        inner = ++order;
    });
    EXPECT_TRUE(runWithEvents([] { std::this_thread::sleep_for(milliseconds(300)); }, seconds(5)));
    outer = ++order;
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outer, 2);
}

TEST(EventWait, WhatAJobHeldIsLetGoWhenTheWaitReturns) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    ASSERT_TRUE(runWithEvents([held = std::move(held)] { (void)*held; }, seconds(5)));
    EXPECT_TRUE(watch.expired());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
