#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "shell/worker_pool.hpp"

namespace {

using tarsel::shell::WorkerPool;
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

// Closing the window must not wait for a slow exchange.
TEST(WorkerPool, DestructionAbandonsARunningTask) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    {
        WorkerPool pool(1);
        pool.post([&entered, released] {
            entered.set_value();
            released.wait();
        });
        entered.get_future().wait();
    }  // would block forever here if the pool joined its threads
    release.set_value();
}

}  // namespace
