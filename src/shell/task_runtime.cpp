/*
 * Runs queued tasks on a pool that starts lazily. spawn queues a task under the mutex, and the
 * first spawn starts the workers. Each worker takes tasks until stopping_ is set and the queue is
 * empty. shutdown then joins the workers.
 */
#include "task_runtime.hpp"

#include <algorithm>

namespace tarnelle::shell {

namespace {
std::size_t default_workers() { return std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

TaskRuntime::TaskRuntime(std::size_t worker_count)
    : worker_count_(worker_count == 0 ? default_workers() : worker_count) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

bool TaskRuntime::spawn(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        // Threads start only on the first spawn, so a runtime that never spawns never creates any.
        if (workers_.empty()) start_locked();
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void TaskRuntime::start_locked() {
    workers_.reserve(worker_count_);
    for (std::size_t i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { work(); });
}

void TaskRuntime::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The wait can end on an empty queue only after stopping_ is set, so every queued task
            // runs first.
            if (queue_.empty()) return;  // stopping and drained
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A fault ends its task only; the worker lives on.
        }
    }
}

void TaskRuntime::shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Taking the threads out under the lock lets the joins run without holding it, since the
        // workers need the mutex to finish.
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (auto& worker : workers) {
        // A thread cannot join itself, so when shutdown runs inside a task, that worker is
        // detached instead.
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
            worker.join();
        else if (worker.joinable())
            worker.detach();
    }
}

std::size_t TaskRuntime::started_workers() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

TaskRuntime& TaskRuntime::global() {
    // The runtime is never deleted, so no destructor calls shutdown at exit.
    static auto* runtime = new TaskRuntime();
    return *runtime;
}

}  // namespace tarnelle::shell
