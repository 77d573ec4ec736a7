// A fixed pool of worker threads that runs spawned tasks to their end.
//
// The workers (one per processor unless told otherwise) start on the first
// spawn. A task that throws ends alone: the worker catches the fault and goes
// on with the next task. spawn after shutdown is refused (false), never thrown.
// shutdown wakes every worker, lets queued tasks finish and joins them all.
// All members are safe to call from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnelle::shell {

class TaskRuntime {
public:
    using Task = std::move_only_function<void()>;

    // worker_count 0 means one worker per processor.
    explicit TaskRuntime(std::size_t worker_count = 0);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    [[nodiscard]] bool spawn(Task task);
    void shutdown();

    [[nodiscard]] std::size_t worker_count() const { return worker_count_; }
    [[nodiscard]] std::size_t started_workers() const;

    // The process's runtime; never destroyed, so exit does not wait for its workers.
    [[nodiscard]] static TaskRuntime& global();

private:
    void start_locked();
    void work();

    const std::size_t worker_count_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

}  // namespace tarnelle::shell
