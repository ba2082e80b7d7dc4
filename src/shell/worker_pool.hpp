// A fixed set of worker threads for the task commands.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tarsel::shell {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    // Stops taking new tasks. A task that is running is abandoned, not awaited: its own
    // time-outs bound it, and the process may end before it does.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };
    static void work(std::shared_ptr<Queue> queue);

    std::shared_ptr<Queue> queue_;
};

}  // namespace tarsel::shell
