// Sleeping on a word: a sleeper is woken by a change and a wake, a word that
// already differs returns at once, and a change made between the sleeper's
// look and its sleep is not lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/wake_word.h"

namespace {

using Kavo::platform::wait_while_equal;
using Kavo::platform::wake_one;

// Waits as a consumer does: look at the word, check the condition, sleep
// until the word changes; true once `target` is reached.
void wait_for_count(std::atomic<uint32_t>& word, uint32_t target) {
    for (;;) {
        const uint32_t seen = word.load();
        if (seen >= target) {
            return;
        }
        wait_while_equal(word, seen);
    }
}

TEST(WakeWord, AWordThatDiffersReturnsAtOnce) {
    std::atomic<uint32_t> word{5};
    wait_while_equal(word, 4); // would hang if it slept
    SUCCEED();
}

// Many hand-overs one after the other: each ends with the sleeper awake (a
// lost wake-up hangs the step, caught by the bound far above need).
TEST(WakeWord, EveryChangeWakesTheSleeper) {
    std::atomic<uint32_t> word{0};
    std::atomic<uint32_t> answered{0};
    constexpr uint32_t kSteps = 500;
    std::thread sleeper([&] {
        for (uint32_t step = 1; step <= kSteps; ++step) {
            wait_for_count(word, step);
            answered.store(step);
            wake_one(answered);
        }
    });
    for (uint32_t step = 1; step <= kSteps; ++step) {
        word.fetch_add(1);
        wake_one(word);
        auto done = std::async(std::launch::async, [&] { wait_for_count(answered, step); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "step " << step;
    }
    sleeper.join();
}

} // namespace
