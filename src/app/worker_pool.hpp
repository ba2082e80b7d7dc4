// A fixed set of worker threads for the bridge's task commands, joined when it goes.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarsel::app {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    // Stops, then waits for the tasks still running: each is bounded by its own time-outs, and the
    // online session abandons its exchanges as the program closes (the transport ends them).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a task; false (and the task dropped) once the pool has stopped.
    bool post(std::function<void()> task);
    // Takes no more tasks and drops the queued ones; the running ones go on. Does not wait.
    void stop();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tarsel::app
