/*
 * Runs a worker body against a real thread, queue and flags, then checks separately how the
 * bounded queue fills, closes and drains.
 */
#include "services/configurator/connection_worker.h"

#include <gtest/gtest.h>

#include <string>

namespace Kavo::configurator {
namespace {

struct SharedState {
    std::mutex mutex;
    std::string lastAddress;
};

TEST(ConnectionWorker, WorkerOwnsParamsAndTalksThroughTheQueueAndFlags) {
    auto shared = std::make_shared<SharedState>();
    // The body captures nothing: the address and the shared pointers all reach it as arguments.
    auto handle = start_connection_worker<std::string>(
        std::string("10.0.0.7:5000"), shared,
        [](std::string address, std::shared_ptr<SharedState> state,
           std::shared_ptr<BoundedQueue<std::string>> queue, std::shared_ptr<std::atomic<bool>> running,
           std::shared_ptr<std::atomic<bool>> connecting) {
            {
                std::lock_guard lock(state->mutex);
                state->lastAddress = address;
            }
            connecting->store(false);
            // Echo whatever the client sends until it closes the queue.
            while (auto m = queue->popFor(std::chrono::seconds(10))) {
                // "hello" is discarded and the loop waits again; "stop" ends it without the queue
                // being closed.
                if (*m == "stop") {
                    break;
                }
            }
            running->store(false);
        });
    EXPECT_EQ(handle.queue->capacity(), kConnectionQueueCapacity);
    // Both pushes can land before the worker's first pop, so the capacity must be at least 2.
    EXPECT_TRUE(handle.queue->tryPush("hello"));
    EXPECT_TRUE(handle.queue->tryPush("stop"));
    // Joining first makes the worker's writes visible, so lastAddress can be read below without
    // the mutex.
    handle.thread.join();
    EXPECT_FALSE(handle.running->load());
    EXPECT_FALSE(handle.connecting->load());
    EXPECT_EQ(shared->lastAddress, "10.0.0.7:5000");
}

TEST(BoundedQueue, RefusesBeyondCapacityAndAfterClose) {
    BoundedQueue<int> q(kConnectionQueueCapacity);
    for (std::size_t i = 0; i < kConnectionQueueCapacity; ++i) {
        ASSERT_TRUE(q.tryPush(static_cast<int>(i)));
    }
    EXPECT_FALSE(q.tryPush(99));
    EXPECT_EQ(q.size(), kConnectionQueueCapacity);
    // This pop frees a slot, so the next refusal can only come from close(), not from a full
    // queue.
    EXPECT_EQ(q.tryPop(), 0);
    q.close();
    EXPECT_FALSE(q.tryPush(1));
    // Closed queues still drain, then report nothing without waiting.
    for (std::size_t i = 1; i < kConnectionQueueCapacity; ++i) {
        // Starts at 1 because 0 is already popped; matching values prove first-in, first-out
        // order.
        ASSERT_EQ(q.popFor(std::chrono::seconds(10)), static_cast<int>(i));
    }
    EXPECT_EQ(q.popFor(std::chrono::seconds(10)), std::nullopt);
}

} // namespace
} // namespace Kavo::configurator
