/*
 * Tests TaskRuntime as a fixed pool of worker threads: workers start only on the first spawn and
 * default to one per hardware thread. At most worker_count tasks run at once, a throwing task does
 * not stop its worker, and shutdown finishes queued tasks, then refuses new ones. The tests wait
 * on latches, a barrier and a condition variable, never on sleeps, so a passing run does not
 * depend on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "task_runtime.hpp"

namespace tarnelle::shell {
namespace {

TEST(TaskRuntimeTest, WorkersStartOnTheFirstSpawn) {
    // No worker exists before a spawn; the count is read once the task has run, by which time all
    // three have started.
    TaskRuntime runtime(3);
    EXPECT_EQ(runtime.started_workers(), 0u);
    std::latch done(1);
    ASSERT_TRUE(runtime.spawn([&] { done.count_down(); }));
    done.wait();
    EXPECT_EQ(runtime.started_workers(), 3u);
}

TEST(TaskRuntimeTest, DefaultsToOneWorkerPerProcessor) {
    TaskRuntime runtime;
    // hardware_concurrency may return 0, hence the floor of one worker.
    EXPECT_EQ(runtime.worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(TaskRuntimeTest, TasksRunSideBySideUpToTheWorkerCountAndNoFurther) {
    constexpr int workers = 4;
    // All four must be running at once to pass the barrier; a fifth task
    // cannot start before one of them has finished.
    std::barrier all_running(workers);
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::atomic<int> running{0}, finished{0};
    std::atomic<bool> fifth_started_early{false};
    // Made after the state its tasks share, so it joins its workers first.
    TaskRuntime runtime(workers);
    for (int i = 0; i < workers; ++i) {
        ASSERT_TRUE(runtime.spawn([&] {
            ++running;
            // Each of the four tasks blocks here until all four have arrived, so every worker is
            // held by a task.
            all_running.arrive_and_wait();
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return release; });
            ++finished;
        }));
    }
    std::latch fifth_done(1);
    ASSERT_TRUE(runtime.spawn([&] {
        // Until release is set all four workers are blocked, so the fifth task can only start once
        // a task has finished and raised finished above zero.
        if (finished.load() == 0) fifth_started_early = true;
        fifth_done.count_down();
    }));
    {
        // release is set under the mutex so that a task cannot miss it between checking the
        // predicate and going to sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    fifth_done.wait();
    EXPECT_EQ(running.load(), workers);
    EXPECT_FALSE(fifth_started_early.load());
}

TEST(TaskRuntimeTest, AFaultEndsItsTaskOnly) {
    TaskRuntime runtime(1);
    std::latch done(1);
    // The runtime catches the throw; with a single worker the second task only runs if that worker
    // carried on.
    ASSERT_TRUE(runtime.spawn([] { throw std::runtime_error("fault"); }));
    ASSERT_TRUE(runtime.spawn([&] { done.count_down(); }));
    done.wait();
    SUCCEED();
}

TEST(TaskRuntimeTest, ShutdownFinishesQueuedTasksAndRefusesNewOnes) {
    TaskRuntime runtime(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(runtime.spawn([&] { ++ran; }));
    // shutdown returns only after all 50 queued tasks have run, so ran is read without further
    // waiting.
    runtime.shutdown();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_FALSE(runtime.spawn([&] { ++ran; }));
    runtime.shutdown();  // twice is fine
}

}  // namespace
}  // namespace tarnelle::shell
