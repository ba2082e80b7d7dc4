/*
 * Runs posted tasks on detached threads, taken from one shared queue in the order they were
 * posted. Each thread co-owns the queue, so it can still lock it and see stopping after the pool
 * is gone.
 */
#include "shell/worker_pool.hpp"

#include <thread>

namespace tarsel::shell {

WorkerPool::WorkerPool(unsigned threads) : queue_(std::make_shared<Queue>()) {
    for (unsigned i = 0; i < threads; ++i)
        std::thread(work, queue_).detach();
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        // Tasks still waiting are dropped without being run.
        queue_->tasks.clear();
    }
    queue_->wake.notify_all();
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->stopping) return;
        queue_->tasks.push_back(std::move(task));
    }
    queue_->wake.notify_one();
}

void WorkerPool::work(std::shared_ptr<Queue> queue) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
            if (queue->stopping) return;
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        // Runs outside the lock, so other workers and post are not held up by a long task.
        task();
    }
}

}  // namespace tarsel::shell
