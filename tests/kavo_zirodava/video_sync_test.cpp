// Pacing to a video source against a fake image transfer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "kavo_zirodava/video_sync.h"
#include "platform/thread_name.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

// The capture side of an image transfer: frames arrive through deliver().
class FakeTransfer : public SyncSource {
public:
    void deliver(i32 frames = 1) {
        {
            std::lock_guard<std::mutex> lock(signal.mutex);
            signal.count += frames;
        }
        received += frames;
        signal.condition.notify_all();
    }
    i32 takeFramesReceived() override { return received.exchange(0); }
    NewFrameSignal* getNewFrameSignal() override { return &signal; }

    NewFrameSignal signal;
    std::atomic<i32> received{0};
};

TEST(VideoSync, ThreeFramesBetweenRenderFramesCountOneLateTwoDropped) {
    FakeTransfer transfer;
    transfer.deliver(3);
    SyncCounters counters;
    Timer timer;
    // The frames were there already: counted, and the next one is waited for.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        transfer.deliver(1);
    });
    const bool synced = sync_to_video_source(transfer, 2, 10.0f, 0, timer, &counters);
    late.join();
    EXPECT_EQ(counters.lateFrames, 1);
    EXPECT_EQ(counters.droppedFrames, 2);
    // i reached n = 2 through the dropped frames: no wait in this frame.
    EXPECT_FALSE(synced);
}

TEST(VideoSync, AFrameArrivingDuringTheWaitSyncs) {
    FakeTransfer transfer;
    SyncCounters counters;
    Timer timer;
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        transfer.deliver(1);
    });
    EXPECT_TRUE(sync_to_video_source(transfer, 0, 1.0f, 0, timer, &counters));
    producer.join();
    EXPECT_EQ(counters.lateFrames, 0);
    EXPECT_EQ(counters.droppedFrames, 0);
}

// While it waits for the source's frame the render thread sleeps with the
// shortest time slice (let on a busy core as soon as the frame arrives), and
// it renders on with the kernel's default.
TEST(VideoSync, TheWaitIsSleptWithTheWakingSliceAndTheFrameRenderedWithTheDefault) {
    const unsigned long long normal = platform::current_thread_time_slice();
    if (normal == 0) {
        GTEST_SKIP() << "this kernel reports no time slice";
    }
    FakeTransfer transfer;
    SyncCounters counters;
    Timer timer;
    const int waiter = static_cast<int>(::gettid());
    std::atomic<unsigned long long> sliceWhileWaiting{0};
    std::thread producer([&] {
        const Timer bound;
        while (platform::thread_time_slice(waiter) != waking_time_slice_ns && bound.elapsedSeconds() < 10.0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sliceWhileWaiting = platform::thread_time_slice(waiter);
        transfer.deliver(1);
    });
    // A minimum rate of 0.1 fps: a 10 s budget.
    EXPECT_TRUE(sync_to_video_source(transfer, 0, 0.1f, 0, timer, &counters));
    producer.join();
    EXPECT_EQ(sliceWhileWaiting.load(), waking_time_slice_ns);
    EXPECT_EQ(platform::current_thread_time_slice(), normal);
}

TEST(VideoSync, AStoppedSourceWaitsOnlyItsBudgetAndAZeroMinimumRateStaysFinite) {
    FakeTransfer transfer;
    SyncCounters counters;
    Timer timer;
    // (0 + 1) / 20 fps = 50 ms.
    EXPECT_FALSE(sync_to_video_source(transfer, 0, 20.0f, 0, timer, &counters));
    EXPECT_GE(timer.elapsedSeconds(), 0.045);
    EXPECT_LT(timer.elapsedSeconds(), 2.0);

    // A minimum rate of 0 is taken as 0.1 fps: a 10 s budget that an arriving frame ends.
    Timer second;
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        transfer.deliver(1);
    });
    EXPECT_TRUE(sync_to_video_source(transfer, 0, 0.0f, 0, second, &counters));
    producer.join();
}

TEST(VideoSync, TheSyncDelayDoesNotHoldTheCaptureSide) {
    FakeTransfer transfer;
    SyncCounters counters;
    Timer timer;
    std::atomic<bool> delivered{false};
    std::atomic<bool> lockedDuringDelay{false};
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        transfer.deliver(1);
        delivered = true;
        // The render thread now spends 200 ms of sync delay: the signal's
        // mutex must be free for the next frame meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (transfer.signal.mutex.try_lock()) {
            lockedDuringDelay = true;
            transfer.signal.mutex.unlock();
        }
    });
    EXPECT_TRUE(sync_to_video_source(transfer, 0, 1.0f, 200000, timer, &counters));
    producer.join();
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(lockedDuringDelay);
    EXPECT_GE(timer.elapsedSeconds(), 0.2);
}

// The loop's pacing step on a synced project, the fixed-rate pacer on an
// injected clock. The source's frame comes while the loop looks for it (the
// capture thread delivers as soon as the wait has read the count): the frame
// then starts at once, the pacer never consulted, so no time of the loop's
// clock passes between the arrival and the drawing.
class ArrivingSource : public FakeTransfer {
public:
    i32 takeFramesReceived() override {
        const i32 received = FakeTransfer::takeFramesReceived();
        if (arrivals > 0 && !producer.joinable()) {
            producer = std::thread([this] { deliver(arrivals); });
        }
        return received;
    }
    ~ArrivingSource() override {
        if (producer.joinable()) {
            producer.join();
        }
    }
    i32 arrivals = 0;
    std::thread producer;
};

struct PaceCase {
    const char* name;
    bool outputSource; // the output syncs to a capture that exists
    i32 arriving;      // frames the source delivers during the wait
    i32 alreadyThere;  // frames that arrived before the loop looked
    int playerSync;    // -1: none; 0/1: the player's wait reports no frame / a frame
    bool synced;
    bool pacerUsed;
};

class PaceFrameTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PaceFrameTest, ASourceFrameStartsTheFrameAtOnce) {
    const PaceCase& c = GetParam();
    Config::RealtimeZirodavaSettings rt;
    rt.sync_to_video_source = c.outputSource;
    rt.zirodava_max_fps = 240.0f;
    rt.zirodava_min_fps = c.arriving > 0 ? 0.5f : 1000.0f; // a silent source gives up after 1 ms
    rt.encoder_settings.fps = 60.0f;
    // The sync budget runs on the frame timer; the pacer's clock starts at its lap.
    const Timer frameTimer;
    r64 now = frameTimer.startSeconds();
    i32 pacerSteps = 0;
    FramePacer pacer(PacingClock{[&] { return now; }, [&](r64 seconds) {
                                     now += seconds;
                                     ++pacerSteps;
                                 }});
    ArrivingSource source;
    source.arrivals = c.arriving;
    if (c.alreadyThere > 0) {
        source.deliver(c.alreadyThere);
    }
    std::function<bool()> playerSync;
    if (c.playerSync >= 0) {
        playerSync = [&] {
            return c.playerSync == 1;
        };
    }
    SyncCounters counters;
    const r64 before = now;
    EXPECT_EQ(pace_frame(rt, 0, c.outputSource ? &source : nullptr, playerSync, frameTimer, pacer, &counters),
              c.synced);
    EXPECT_EQ(pacerSteps > 0, c.pacerUsed);
    if (!c.pacerUsed) {
        EXPECT_EQ(now, before); // drawn on arrival: no time of the loop's clock spent
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaceFrameTest,
    ::testing::Values(PaceCase{"output_source_frame_arrives", true, 1, 0, -1, true, false},
                      // A frame already there is late: only the max-fps cap's rest from the last lap.
                      PaceCase{"output_source_frame_late", true, 0, 1, -1, false, true},
                      PaceCase{"output_source_silent", true, 0, 0, -1, false, true},
                      PaceCase{"player_sync_frame", false, 0, 0, 1, true, false},
                      PaceCase{"player_sync_none", false, 0, 0, 0, false, true},
                      PaceCase{"not_synced", false, 0, 0, -1, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// Sync sources named the old way (the entity's name alone) become
// "<scene>@<name>:0" of the first scene, in scene order, with such an entity.
TEST(VideoSync, LegacySourceNamesBecomeSceneQualifiedSelectors) {
    const std::vector<SyncSourceScene> scenes = {
        {"Scene 1", {"Front", "Rear"}},
        {"Yard", {"Rear", "Gate"}},
    };
    struct Case {
        const char* id;
        bool converted;
        const char* after;
    };
    const Case cases[] = {
        {"Rear", true, "Scene 1@Rear:0"},                      // first scene wins
        {"Gate", true, "Yard@Gate:0"},
        {"Nobody", false, "Nobody"},                           // kept; the program warns
        {"Yard@Gate:0", false, "Yard@Gate:0"},                 // already the new form
        {"Gate:1", false, "Gate:1"},                           // a ":" marks the new form
        {"6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a01", false, "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a01"}, // a uuid
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string id = c.id;
        EXPECT_EQ(upgrade_legacy_sync_source_id(&id, scenes), c.converted) << c.id;
        EXPECT_EQ(id, c.after) << c.id;
    }
}

} // namespace
} // namespace Kavo
