#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/worker_pool.hpp"

namespace {

using tarsel::app::WorkerPool;
using namespace std::chrono_literals;

// Four tasks that each wait for all four to have started finish only if they run at once.
TEST(WorkerPool, RunsTasksSideBySide) {
    WorkerPool pool(4);
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    std::vector<std::future<bool>> done;
    for (int i = 0; i < 4; ++i) {
        auto promise = std::make_shared<std::promise<bool>>();
        done.push_back(promise->get_future());
        pool.post([&, promise] {
            bool all;
            {
                std::unique_lock lock(m);
                ++started;
                cv.notify_all();
                all = cv.wait_for(lock, 10s, [&] { return started == 4; });
            }
            // Told only once the lock is let go: the test's mutex ends with the test, which ends
            // as soon as the last answer is in.
            promise->set_value(all);
        });
    }
    for (auto& f : done)
        EXPECT_TRUE(f.get());
}

// Stopping takes nothing more and drops what waits; the end of the pool waits for the task under
// way, so that no worker outlives what its task uses.
TEST(WorkerPool, StopDropsQueuedTasksAndTheEndWaitsForTheRunningOne) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished = false;
    std::atomic<int> later_ran = 0;
    std::thread releaser;
    {
        WorkerPool pool(1);
        ASSERT_TRUE(pool.post([&] {
            entered.set_value();
            released.wait();
            std::this_thread::sleep_for(50ms);  // still running when the pool's end begins to wait
            finished = true;
        }));
        entered.get_future().wait();
        EXPECT_TRUE(pool.post([&] { ++later_ran; }));  // queued behind the running task
        pool.stop();
        EXPECT_FALSE(pool.post([&] { ++later_ran; }));
        releaser = std::thread([&] { release.set_value(); });
    }
    EXPECT_TRUE(finished) << "the pool ended before its running task";
    EXPECT_EQ(later_ran, 0);
    releaser.join();
}

}  // namespace
