// The replay window against a plain model of the rule: a counter is taken
// once, in any order, while it lies less than the window behind one past
// the highest taken; never at or past the message limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "net/tunnel/replay_window.h"
#include "net/tunnel/wire.h"

using net::tunnel::ReplayWindow;
namespace wire = net::tunnel::wire;

namespace {

constexpr std::uint64_t kBehind = ReplayWindow::kAcceptedBehind;

// Every counter taken, and the highest; what may be taken follows from them.
class ReferenceWindow {
public:
    bool acceptable(std::uint64_t c) const {
        if (c >= wire::kRejectAfterMessages) {
            return false;
        }
        if (any_ && c <= highest_ && highest_ + 1 - c > kBehind) {
            return false;
        }
        return seen_.count(c) == 0;
    }
    bool mark(std::uint64_t c) {
        if (!acceptable(c)) {
            return false;
        }
        seen_.insert(c);
        if (!any_ || c > highest_) {
            highest_ = c;
            any_ = true;
        }
        // What lies behind the window can never be taken again: forget it.
        while (!seen_.empty() && highest_ - *seen_.begin() > 2 * wire::kReplayWindowBits) {
            seen_.erase(seen_.begin());
        }
        return true;
    }

private:
    std::set<std::uint64_t> seen_;
    std::uint64_t highest_ = 0;
    bool any_ = false;
};

// Feeds the same counters to both; stops at the first disagreement.
void expect_same(const std::vector<std::uint64_t>& counters, const char* what) {
    ReplayWindow window;
    ReferenceWindow model;
    for (std::size_t i = 0; i < counters.size(); ++i) {
        const std::uint64_t c = counters[i];
        const bool expected = model.acceptable(c);
        ASSERT_EQ(window.acceptable(c), expected) << what << ": counter " << c << " at step " << i;
        ASSERT_EQ(window.mark(c), model.mark(c)) << what << ": counter " << c << " at step " << i;
    }
}

} // namespace

// Named sequences that end on the edges of the ring's words and of the window.
TEST(ReplayWindow, EdgesOfWordsAndWindowAgreeWithTheRule) {
    std::vector<std::uint64_t> in_order(5000);
    for (std::uint64_t i = 0; i < in_order.size(); ++i)
        in_order[i] = i;

    const struct {
        const char* what;
        std::vector<std::uint64_t> counters;
        // Whether the last counter is taken.
        bool last_taken;
    } cases[] = {
        // The highest is the last of its word and the next word was last
        // used one ring earlier: a late counter landing there is new.
        {"late after a word-end highest", {65, 2047, 2048 + 63, 2048 + 64 + 5, 2048 + 64 + 1}, true},
        {"late into a word used a ring ago", [] {
             std::vector<std::uint64_t> v;
             for (std::uint64_t i = 0; i < 2048 + 64; ++i)
                 v.push_back(i);
             v.push_back(2048 + 64 + 10);
             v.push_back(2048 + 64 + 2);
             return v;
         }(), true},
        {"replay of the newest", {0, 1, 2, 2}, false},
        {"replay behind the newest", {0, 5, 9, 5}, false},
        {"the oldest still in the window", {kBehind, 1}, true},
        {"just past the window", {kBehind + 1, 1}, false},
        {"a jump of more than a ring, then late", {10, 10 + 5 * wire::kReplayWindowBits, 10 + 5 * wire::kReplayWindowBits - 3}, true},
        {"a jump of more than a ring, then the old", {10, 10 + 5 * wire::kReplayWindowBits, 10}, false},
        {"the message limit", {wire::kRejectAfterMessages}, false},
        {"just below the message limit", {wire::kRejectAfterMessages - 1}, true},
    };
    for (const auto& c : cases) {
        expect_same(c.counters, c.what);
        ReplayWindow window;
        for (std::size_t i = 0; i + 1 < c.counters.size(); ++i)
            window.mark(c.counters[i]);
        EXPECT_EQ(window.mark(c.counters.back()), c.last_taken) << c.what;
    }
    expect_same(in_order, "in order");
}

// Datagrams sent in order and delayed at random (up to a few hundred
// counters late, some duplicated, some lost, now and then a jump ahead):
// the window takes exactly what the rule takes, over many rings.
TEST(ReplayWindow, ReorderedDuplicatedAndLostCountersAgreeWithTheRuleOverManyRings) {
    const struct {
        const char* what;
        std::uint64_t spread; // how far a counter may come late
        double duplicate;
        double lost;
        double jump;
    } cases[] = {
        {"small jitter", 8, 0.0, 0.0, 0.0},
        {"jitter of a word", 64, 0.01, 0.0, 0.0},
        {"jitter near the window", kBehind + 100, 0.02, 0.01, 0.0},
        {"duplicates and losses", 300, 0.1, 0.05, 0.0},
        {"jumps ahead", 200, 0.02, 0.02, 0.001},
    };
    for (const auto& c : cases) {
        for (std::uint32_t seed = 1; seed <= 2; ++seed) {
            std::mt19937_64 random(seed);
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            std::uniform_int_distribution<std::uint64_t> late(0, c.spread);
            // Each sent counter gets an arrival slot; arrival order is by slot.
            std::multimap<std::uint64_t, std::uint64_t> arrivals;
            std::uint64_t counter = 0;
            for (std::uint64_t slot = 0; slot < 25000; ++slot) {
                if (unit(random) < c.jump)
                    counter += 1 + late(random) * 20;
                if (unit(random) >= c.lost)
                    arrivals.emplace(slot + late(random), counter);
                if (unit(random) < c.duplicate)
                    arrivals.emplace(slot + late(random), counter);
                ++counter;
            }
            std::vector<std::uint64_t> order;
            order.reserve(arrivals.size());
            for (const auto& [slot, value] : arrivals)
                order.push_back(value);
            const std::string what = std::string(c.what) + ", seed " + std::to_string(seed);
            expect_same(order, what.c_str());
        }
    }
}
