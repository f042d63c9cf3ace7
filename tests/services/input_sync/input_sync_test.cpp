// The player's wait for its sync source, against a fake image transfer whose
// new-frame event a test thread pushes: returns on a push or at the time-out,
// at once on a pending frame, falls back to the idle cap for a stalled source,
// does nothing with VSync on, and keeps the event's mutex free during the
// extra delay. The settings panel is drawn in headless GUI frames.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "gui/gui_test_support.h"
#include "services/input_sync/input_sync.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

// Stands in for a capture: event carries the pushes that wake the wait, while history and
// receiving tell the wait whether the source is alive at all.
class FakeSource : public InputSyncSource {
public:
    FakeSource() : history("FakeSource::history", PodRingbuf<r64>(200)) {}
    NewFrameSignal* getNewFrameEvent() override { return &event; }
    ImageTransferStatistics getFrameRateStatistics() override {
        ImageTransferStatistics s;
        s.frameTimeHistory = &history;
        s.receiving = receiving;
        return s;
    }
    // Reports a pending frame once; the exchange clears the flag, so a second call gives false.
    bool takeNewFramePending() override { return std::exchange(pending, false); }
    void arrived(r64 t) { history.lock()->pushBack(t); }

    NewFrameSignal event;
    Mutex<PodRingbuf<r64>> history;
    bool receiving = true;
    bool pending = false;
};

class FakeHost : public InputSyncHost {
public:
    FakeHost() { settings.player_sync_source = source_uuid(); }
    // The one uuid this host knows. Tests that need an unknown source change byte 0 to 9, for
    // which findSyncSource() returns null.
    static Uuid source_uuid() {
        Uuid u;
        u.bytes[0] = 7;
        return u;
    }
    bool isVsyncOn() override { return vsync; }
    Config::ProjectSettings* getProjectSettings() override { return &settings; }
    InputSyncSource* findSyncSource(const Uuid& uuid) override {
        return uuid == source_uuid() ? &source : nullptr;
    }
    std::vector<SyncSourceChoice> listSyncSources() override {
        return {SyncSourceChoice{source_uuid(), "Camera"}};
    }
    bool captureExists(const Uuid& uuid) override { return uuid == source_uuid(); }
    std::vector<SyncStatsCapture> listOtherCaptures(const Uuid&) override { return others; }

    bool vsync = false;
    Config::ProjectSettings settings;
    FakeSource source;
    std::vector<SyncStatsCapture> others;
};

r64 seconds_since(r64 start) {
    return time_now_seconds() - start;
}

// The host is declared before sync and so is destroyed after it, since sync keeps the pointer it
// was given.
struct InputSyncTest : public ::testing::Test {
    void SetUp() override {
        sync = InputSync::New::create();
        sync->setHost(&host);
        // A fresh arrival makes the source count as live; without it the wait would treat the
        // source as stalled and use the idle cap instead.
        host.source.arrived(time_now_seconds());
    }
    FakeHost host;
    std::unique_ptr<InputSync> sync;
};

TEST_F(InputSyncTest, ReturnsOnAPushLongBeforeItsTimeOut) {
    host.settings.player_min_fps = 0.05f; // at or below 0.1 fps: a 10 s time-out
    std::atomic<bool> done{false};
    std::thread capture([&] {
        // Pushes until the wait has taken a frame; the first push may land
        // before the wait begins, which counts as well.
        while (!done.load()) {
            host.source.event.notify();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const r64 start = time_now_seconds();
    EXPECT_TRUE(sync->waitForSync(Timer())); // the frame starts the render frame
    // Set only after the wait has returned, as the thread has to go on pushing until then. The
    // join must come before the end of the test, because destroying a joinable thread terminates
    // the program.
    done = true;
    capture.join();
    EXPECT_LT(seconds_since(start), 5.0) << "the wait ran into its 10 s time-out despite the pushes";
}

TEST_F(InputSyncTest, GivesUpAtTheTimeOutOfTheMinimumRate) {
    host.settings.player_min_fps = 20.0f; // 50 ms
    const r64 start = time_now_seconds();
    EXPECT_FALSE(sync->waitForSync(Timer()));
    // A rate of 20 fps allows 1/20 s = 50 ms; the bound leaves 1 ms for timer inaccuracy.
    EXPECT_GE(seconds_since(start), 0.049);
    EXPECT_EQ(host.source.event.count.load(), 0);
}

TEST_F(InputSyncTest, PendingFrameReturnsAtOnceWithoutDelayOrTouchingTheCount) {
    host.settings.player_min_fps = 0.05f;
    // Long enough to show: the limit of 1 s below would be missed if either this 2 s delay or the
    // 10 s time-out were served.
    host.settings.extra_delay_after_sync_ms = 2000.0f;
    host.source.pending = true;
    host.source.event.count = 3;
    const r64 start = time_now_seconds();
    EXPECT_TRUE(sync->waitForSync(Timer()));
    EXPECT_LT(seconds_since(start), 1.0);
    // The pending flag alone answered the wait, so the pushes counted in the event remain for
    // later waits.
    EXPECT_EQ(host.source.event.count.load(), 3);
}

TEST_F(InputSyncTest, ExtraDelayIsClampedAndRunsWithTheEventReleased) {
    host.settings.player_min_fps = 0.05f;
    host.settings.extra_delay_after_sync_ms = 5000.0f; // clamped to 2000 and written back
    std::atomic<bool> returned{false};
    std::thread render([&] {
        sync->waitForSync(Timer());
        returned = true;
    });
    // This push may come before the render thread waits; the event counts it, so it is not lost.
    host.source.event.notify();
    // The wait takes the frame (the count drops to 0), then starts its delay.
    const r64 deadline = time_now_seconds() + 5.0;
    // A count of 0 is the sign that the wait has taken the frame and is about to delay. The
    // deadline keeps a broken wait from hanging the test here.
    while (host.source.event.count.load() != 0 && time_now_seconds() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(host.source.event.count.load(), 0) << "the wait never took the pushed frame";
    // A capture thread pushing during the delay must not wait for its end.
    const r64 pushStart = time_now_seconds();
    // If the wait slept with the event's mutex held, this call would block for most of the 2 s.
    host.source.event.notify();
    const r64 pushTook = seconds_since(pushStart);
    // Still inside the delay, which shows that the push really fell into it and that the delay did
    // not end early.
    EXPECT_FALSE(returned.load());
    render.join();
    EXPECT_LT(pushTook, 1.0) << "the push waited for the 2 s delay";
    EXPECT_EQ(host.settings.extra_delay_after_sync_ms, 2000.0f);
    EXPECT_EQ(host.source.event.count.load(), 1) << "the push during the delay is kept for the next frame";
}

TEST_F(InputSyncTest, StalledOrMissingSourceFallsBackToTheIdleCap) {
    struct Case {
        const char* name;
        void (*prepare)(FakeHost*);
    };
    // Each row breaks one condition for using the source and leaves the others as they are. All
    // must end at the 50 ms cap and not at the 10 s time-out.
    const Case cases[] = {
        {"newest frame older than 0.5 s",
         [](FakeHost* h) {
             // Removes the fresh arrival first, so that the newest entry is 0.6 s old, just over
             // the limit of 0.5 s.
             auto history = h->source.history.lock();
             history->clear();
             history->pushBack(time_now_seconds() - 0.6);
         }},
        {"nothing transferred yet",
         [](FakeHost* h) {
             // The history still holds a fresh arrival here, so receiving has to be looked at on
             // its own.
             h->source.receiving = false;
         }},
        {"source not found",
         [](FakeHost* h) {
             h->settings.player_sync_source.bytes[0] = 9;
         }},
        {"no sync source",
         [](FakeHost* h) {
             h->settings.player_sync_source = Uuid{};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost h;
        h.settings.use_idle_framerate_cap = true;
        h.settings.idle_framerate_cap = 20.0f; // 50 ms from the timer's start
        h.settings.player_min_fps = 0.05f;
        h.source.arrived(time_now_seconds());
        c.prepare(&h);
        sync->setHost(&h);
        // The cap counts from the start of this timer and not from the call, so the timer is
        // created right before the wait.
        const Timer timer;
        sync->waitForSync(timer);
        const r64 took = timer.elapsedSeconds();
        EXPECT_GE(took, 0.05 - 0.00105 - 1e-4) << "the idle cap returned early";
        EXPECT_LT(took, 5.0) << "the wait ran into the source's 10 s time-out";
    }
}

TEST_F(InputSyncTest, VsyncOnMakesTheWaitDoNothing) {
    // Both the 2 s cap and the 10 s wait are set up, and either of them would break the 1 s limit
    // if VSync did not switch it off.
    host.vsync = true;
    host.settings.use_idle_framerate_cap = true;
    host.settings.idle_framerate_cap = 0.5f; // a 2 s cap
    host.settings.player_min_fps = 0.05f;    // a 10 s wait
    const r64 start = time_now_seconds();
    sync->waitForSync(Timer());
    EXPECT_LT(seconds_since(start), 1.0);
    // A cap that is no positive rate never waits either.
    const r64 again = time_now_seconds();
    // Called directly, since a rate of 0 or below has no frame time to wait for.
    wait_idle_cap(0.0f, Timer());
    wait_idle_cap(-3.0f, Timer());
    EXPECT_LT(seconds_since(again), 1.0);
}

// Source frames every 20 ms; captures in step, 5 ms late and jittering.
TEST(SyncStatsTest, OffsetsAndIntervalsAgainstTheSourceWindows) {
    std::vector<r64> source;
    for (int k = 0; k < 10; ++k) {
        source.push_back(10.0 + 0.02 * k);
    }
    // Each window reaches from halfway to the previous source frame to halfway to the next: frame
    // 5 at 10.10 gets 10.09 to 10.11. The first starts at 0 and the last ends at the given time,
    // so no arrival up to then falls outside.
    const std::vector<SyncWindow> windows = sync_windows(source, 10.25);
    ASSERT_EQ(windows.size(), 10u);
    EXPECT_EQ(windows[0].start, 0.0);
    EXPECT_NEAR(windows[0].end, 10.01, 1e-9);
    EXPECT_NEAR(windows[5].start, 10.09, 1e-9);
    EXPECT_NEAR(windows[5].mid, 10.10, 1e-9);
    EXPECT_EQ(windows[9].end, 10.25);
    // Half of the 20 ms between source frames.
    EXPECT_NEAR(sync_half_span(windows), 0.01, 1e-9);
    EXPECT_TRUE(sync_windows({}, 1.0).empty());

    struct Case {
        const char* name;
        std::vector<r64> arrivals;
        r64 offsetMean, offsetDeviation, intervalMean;
    };
    std::vector<r64> inStep = source;
    std::vector<r64> late;
    std::vector<r64> jitter;
    // Both shifts stay below the half span of 10 ms, so each arrival remains in the window of its
    // own source frame.
    for (size_t k = 0; k < source.size(); ++k) {
        late.push_back(source[k] + 0.005);
        jitter.push_back(source[k] + (k % 2 == 0 ? 0.002 : -0.002));
    }
    // The jitter row expects a mean of 2 ms and no deviation, so offsets count by size without
    // sign; signed ones would average to 0.
    const Case cases[] = {
        {"in step", inStep, 0.0, 0.0, 0.02},
        {"5 ms late", late, 0.005, 0.0, 0.02},
        {"2 ms either side", jitter, 0.002, 0.0, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyncOffsets o = sync_offsets(windows, c.arrivals);
        EXPECT_EQ(o.matches, 8); // the first and the last arrival are not counted
        EXPECT_NEAR(o.offsetMean, c.offsetMean, 1e-9);
        EXPECT_NEAR(o.offsetDeviation, c.offsetDeviation, 1e-9);
        // The tolerance is for the jitter row: its intervals alternate between 16 and 24 ms, so a
        // mean over an odd number of them is not exactly 20 ms, but it is never more than 4 ms
        // off.
        EXPECT_NEAR(o.intervalMean, c.intervalMean, 0.0041);
    }
    EXPECT_EQ(sync_offsets(windows, {}).matches, 0);
}

class InputSyncGuiTest : public test::GuiFixture {};

TEST_F(InputSyncGuiTest, PanelDrawsForEverySettingsStateWithoutChangingThem) {
    makeContext();
    auto sync = InputSync::New::create();
    struct Case {
        const char* name;
        bool vsync;
        bool knownSource;
        bool cap;
    };
    const Case cases[] = {
        {"VSync on with a source", true, true, true},
        {"source found", false, true, false},
        {"source not found", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.vsync = c.vsync;
        host.settings.use_idle_framerate_cap = c.cap;
        if (!c.knownSource) {
            host.settings.player_sync_source.bytes[0] = 9;
        }
        const Uuid before = host.settings.player_sync_source;
        // The capture holds only a pointer to the colour, so this variable must live until both
        // frames are drawn; its value is checked afterwards.
        Vec4 color{1, 0, 0, 1};
        SyncStatsCapture other;
        other.name = "Other";
        other.color = &color;
        // Eight arrivals 20 ms apart, the newest about 60 ms old, so the source counts as live.
        // The other capture follows each by 3 ms, which gives the statistics something to match.
        for (int k = 0; k < 8; ++k) {
            host.source.arrived(time_now_seconds() - 0.2 + 0.02 * k);
            other.arrivals.push_back(time_now_seconds() - 0.2 + 0.02 * k + 0.003);
        }
        host.others = {other};
        sync->setHost(&host);
        auto draw = [&] {
            // Opens the node before it is drawn, since the contents of a closed node are skipped
            // and would go untested.
            ImGui::GetStateStorage()->SetInt(ImGui::GetID("Sync Stats"), 1); // the node opened
            sync->drawGui();
        };
        frame(draw);
        frame(draw);
        EXPECT_EQ(color.x, 1.0f);
        // Drawing alone must not replace a source that cannot be found; the user's choice stays in
        // the settings.
        EXPECT_EQ(host.settings.player_sync_source, before);
        EXPECT_EQ(host.settings.use_idle_framerate_cap, c.cap);
    }
}

} // namespace
} // namespace Kavo
