// Pacing to a video source against a fake image transfer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kavo_zirodava/video_sync.h"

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

} // namespace
} // namespace Kavo
