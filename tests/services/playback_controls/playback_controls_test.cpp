// The playback controls on a fake monotonic clock that the tests move by
// hand: nothing here waits on the wall clock.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gui/gui_test_support.h"
#include "services/playback_controls/playback_controls.h"

namespace Kavo {
namespace {

// Readers register their range in nanoseconds, while the clock, the positions and the steps are in
// seconds. The 64-bit type keeps products such as (t + 5) * s_ns from overflowing a 32-bit int.
constexpr i64 s_ns = 1000000000;

// Owns the fake clock, the controls and the registered readers. A reader stays registered for as
// long as its handle lives, and the controls must outlive their readers. Members are declared in
// that order for the same reason: destruction runs backwards, handles first.
class PlaybackControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The controls ask this function for the time whenever they need it, so a change to now
        // takes effect at once, without an update.
        controls = PlaybackControls::create([this] { return now.load(); });
    }
    void TearDown() override {
        // Handles go first, because dropping the controls while a reader is registered aborts the
        // process, as the death test below shows.
        handles.clear();
        controls.reset();
    }
    PlaybackControlsThreadedApi& api() { return *controls->getThreadedApi(); }
    // Registers a reader for a range in seconds and keeps it registered through the stored handle.
    // For example, add(2.0, 10.0) registers 2000000000 to 10000000000 ns.
    void add(r64 startS, r64 endS) {
        handles.push_back(api().registerSource(static_cast<i64>(startS * 1e9), static_cast<i64>(endS * 1e9)));
    }
    void advance(r64 seconds) { now = now.load() + seconds; }
    r64 position() { return controls->getTimes().positionSeconds; }
    // One frame of the engine's update with the given loop times.
    void update(r32 loopStart = 0.0f, r32 loopStop = 0.0f) {
        // Leaving both times at 0 means no loop section: playback then loops over the whole joined
        // range.
        Config::RawRecordingLoopSettings loop;
        loop.start_time_s = loopStart;
        loop.stop_time_s = loopStop;
        controls->update(loop, extraction, [this] { extracted++; });
    }

    // Starts well away from zero, so a position that was taken straight from the clock would be
    // noticed. It is atomic because reader threads may ask the controls for the time.
    std::atomic<r64> now{1000.0};
    std::unique_ptr<PlaybackControls> controls;
    std::vector<PlaybackSourceHandle> handles;
    Config::RawRecExtractionSettings extraction;
    i32 extracted = 0;
};

TEST_F(PlaybackControlsTest, RangesJoinAndEveryNewReaderRewindsToTheEarliestTime) {
    add(2.0, 10.0);
    EXPECT_DOUBLE_EQ(position(), 2.0);
    advance(3.0);
    // The clock moved 3 s from a position of 2. The second reader then takes it back to 1, the
    // start of the joined range 1 to 10, rather than leaving it at 5.
    EXPECT_NEAR(position(), 5.0, 1e-9);
    add(1.0, 8.0);
    PlaybackTimes t = controls->getTimes();
    EXPECT_DOUBLE_EQ(t.startSeconds, 1.0);
    EXPECT_DOUBLE_EQ(t.endSeconds, 10.0);
    EXPECT_NEAR(t.positionSeconds, 1.0, 1e-9);
    EXPECT_TRUE(controls->isActive());
    // The reader's own view of the clock agrees.
    EXPECT_NEAR(static_cast<r64>(api().positionNanos()), 1.0 * s_ns, 1e3);

    // The range is worked out from the readers that remain: without 2 to 10, the end falls from 10
    // to 8 while the start stays at 1.
    handles.erase(handles.begin()); // the range with the largest end
    t = controls->getTimes();
    EXPECT_DOUBLE_EQ(t.startSeconds, 1.0);
    EXPECT_DOUBLE_EQ(t.endSeconds, 8.0);

    handles.clear();
    EXPECT_FALSE(controls->isActive());
    EXPECT_FALSE(controls->isPlaying());
    // No range: the end-of-playback check does nothing, seek does nothing.
    controls->setLoop(false);
    const r64 before = position();
    advance(100.0);
    update();
    controls->seek(3.0);
    // With no range there is no end to pass, so the position just follows the clock by 100 s. Had
    // the seek worked, it would be 3.
    EXPECT_NEAR(position(), before + 100.0, 1e-6);
}

TEST_F(PlaybackControlsTest, PassingTheEndLoopsOrStopsRewound) {
    struct Case {
        const char* name;
        bool loop;
        r32 loopStart, loopStop;
        r64 runTo;        // position before the update
        r64 expected;     // position after it
        bool playingAfter;
    };
    const Case cases[] = {
        {"loop off stops at the start", false, 0, 0, 10.5, 1.0, false},
        {"loop on continues from the start", true, 0, 0, 10.5, 1.0, true},
        {"loop on with a start time continues there", true, 3, 0, 10.5, 3.0, true},
        {"past the loop stop jumps back to the loop start", true, 3, 5, 5.5, 3.0, true},
        {"before the loop start jumps forward to it", true, 3, 5, 1.0, 3.0, true},
        {"loop times are ignored with loop off", false, 3, 5, 5.5, 5.5, true},
        {"within the loop nothing moves", true, 3, 5, 4.0, 4.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handles.clear();
        // This is the controls' own reset, not the smart pointer's, so the object stays. Together
        // with the cleared handles and the new reader it must leave a playing clock at 1.0, even
        // after a case that stopped playback.
        controls->reset();
        add(1.0, 10.0);
        controls->setLoop(c.loop);
        // The new reader put the position at 1.0, so a runTo of 10.5 needs 9.5 s. Nothing is
        // checked against the end or the loop until update runs.
        advance(c.runTo - 1.0);
        update(c.loopStart, c.loopStop);
        EXPECT_NEAR(position(), c.expected, 1e-6);
        EXPECT_EQ(controls->isPlaying(), c.playingAfter);
        if (c.playingAfter) {
            // No update follows, so this shows the clock itself was moved and not just the
            // reported position.
            advance(0.25); // the clock runs on from there
            EXPECT_NEAR(position(), c.expected + 0.25, 1e-6);
        }
    }
}

TEST_F(PlaybackControlsTest, PauseHoldsThePositionForReadersAndPlayResumesFromIt) {
    add(0.0, 10.0);
    advance(4.0);
    controls->pause();
    EXPECT_FALSE(controls->isPlaying());
    const r64 startWhilePaused = api().getPlaybackStart();
    advance(7.0);
    EXPECT_NEAR(position(), 4.0, 1e-9);
    // Readers work out their position as now minus the playback start. To hold them at 4 during a
    // pause, the start has to move along with the clock, here by the same 7 s.
    EXPECT_NEAR(api().now() - api().getPlaybackStart(), 4.0, 1e-9);
    EXPECT_NEAR(api().getPlaybackStart(), startWhilePaused + 7.0, 1e-9);
    controls->pause(); // twice changes nothing
    controls->play();
    advance(1.0);
    EXPECT_NEAR(position(), 5.0, 1e-9);
    // Because this range starts at 0, its end and its length are both 10.00.
    EXPECT_EQ(controls->getTimeText(), "5.00 / 10.00");
}

TEST_F(PlaybackControlsTest, SeekAndStepStayWithinTheRange) {
    struct Case {
        const char* name;
        bool paused;
        bool isStep;
        r64 seconds;
        r64 expected;
    };
    // Every case starts at position 4 in the range 2 to 10. A step is added to that, so -1.5 gives
    // 2.5, and a seek replaces it; both are held within the range. A step of 1e30 s would not fit
    // in 64-bit nanoseconds, so it has to be limited before any such conversion. A NaN fails every
    // ordered comparison and needs its own handling.
    const Case cases[] = {
        {"seek past the end while paused", true, false, 100.0, 10.0},
        {"seek before the start while paused", true, false, -5.0, 2.0},
        {"seek while playing", false, false, 7.5, 7.5},
        {"seek past the end while playing", false, false, 100.0, 10.0},
        {"step back while paused", true, true, -1.5, 2.5},
        {"step forward while playing", false, true, 3.0, 7.0},
        {"huge step saturates to the end", false, true, 1e30, 10.0},
        {"huge step back saturates to the start", true, true, -1e30, 2.0},
        {"not-a-number step moves nothing", true, true, std::nan(""), 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handles.clear();
        controls->reset();
        add(2.0, 10.0);
        advance(2.0); // position 4
        if (c.paused) {
            controls->pause();
        }
        if (c.isStep) {
            controls->step(c.seconds);
        } else {
            controls->seek(c.seconds);
        }
        EXPECT_NEAR(position(), c.expected, 1e-6);
        // Moving the position neither pauses nor resumes. Even a seek to the very end keeps
        // playing, since no update has run to notice it.
        EXPECT_EQ(controls->isPlaying(), !c.paused);
        controls->play();
    }
}

TEST_F(PlaybackControlsTest, ExtractionTakesEachFrameAfterTheWaitAndEndsPlaying) {
    // Long enough that the extraction never reaches the end, where looping or stopping would
    // disturb the positions.
    add(0.0, 100.0);
    extraction.extraction_wait_time = 1.0f;
    extraction.extraction_interval = 2.0f;
    controls->startExtraction(3);
    std::vector<r64> takenAt;
    // The frame limit covers 400 * 0.05 = 20 s of clock time, so an extraction that never finishes
    // fails the checks below instead of hanging.
    for (int frame = 0; frame < 400 && controls->isExtracting(); ++frame) {
        const i32 before = extracted;
        update();
        // The counter rises inside update, through the callback, so a change means that this very
        // frame was taken.
        if (extracted != before) {
            EXPECT_FALSE(controls->isPlaying()); // paused while the frame is written
            takenAt.push_back(position());
        }
        advance(0.05);
    }
    EXPECT_EQ(extracted, 3);
    EXPECT_FALSE(controls->isExtracting());
    EXPECT_TRUE(controls->isPlaying());
    ASSERT_EQ(takenAt.size(), 3u);
    // Each frame is two seconds of recording after the previous one, plus the
    // time played while waiting (one second and a frame).
    EXPECT_NEAR(takenAt[1] - takenAt[0], 2.0 + 1.05, 0.11);
    // The spacing is 2 s of interval plus about 1.05 s of waiting, 3.05 in all. The tolerance
    // allows for about two 0.05 s frames, since a wait can end only on an update.
    EXPECT_NEAR(takenAt[2] - takenAt[1], 2.0 + 1.05, 0.11);

    // Covers stopping early: one update of a five-frame extraction, then stop.
    controls->startExtraction(5);
    update();
    controls->stopExtraction();
    EXPECT_FALSE(controls->isExtracting());
}

TEST_F(PlaybackControlsTest, ReadersRegisterAndLeaveFromTheirOwnThreads) {
    add(0.0, 1.0); // keeps the controls active throughout
    std::vector<std::thread> readers;
    std::atomic<int> sawBadStart{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the thread runs.
        readers.emplace_back([&, t] {
            for (int k = 0; k < 200; ++k) {
                // The handle dies at the end of each pass, so every thread joins and leaves 200
                // times while the main thread pauses, plays and steps.
                PlaybackSourceHandle h = api().registerSource(t * s_ns, (t + 5) * s_ns);
                if (!h.isValid() || std::isnan(api().getPlaybackStart())) {
                    sawBadStart++;
                }
            }
        });
    }
    for (int k = 0; k < 200; ++k) {
        controls->pause();
        controls->play();
        controls->step(0.1);
    }
    for (std::thread& r : readers) {
        r.join();
    }
    EXPECT_EQ(sawBadStart.load(), 0);
    const PlaybackTimes t = controls->getTimes();
    // After the joins only the reader from 0 to 1 is left, so a range still reaching up to 8 would
    // mean that a departure was lost.
    EXPECT_DOUBLE_EQ(t.startSeconds, 0.0);
    EXPECT_DOUBLE_EQ(t.endSeconds, 1.0);
    EXPECT_TRUE(controls->isActive());
}

// Releasing the unique_ptr leaks the handle on purpose: its destructor never runs, so the reader
// is still registered when the controls are dropped.
TEST(PlaybackControlsDeathTest, ControlsDroppedBeforeTheirReadersAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto controls = PlaybackControls::create();
            auto handle = std::make_unique<PlaybackSourceHandle>(controls->getThreadedApi()->registerSource(0, 1));
            handle.release();
            controls.reset();
        },
        "Assertion failed");
}

class PlaybackControlsGuiTest : public test::GuiFixture {};

TEST_F(PlaybackControlsGuiTest, PanelPausesAndResumesAndIsHiddenWithoutReaders) {
    makeContext();
    r64 now = 50.0;
    auto controls = PlaybackControls::create([&] { return now; });
    Config::ProjectSettings project;
    project.unix_epoc_anchor_time_sec = 1700000000;
    ImVec2 firstItem{0, 0};
    bool drewSomething = false;
    auto draw = [&] {
        // Taken before the panel draws, this is where its first item will appear; the click
        // position is measured from it.
        firstItem = ImGui::GetCursorScreenPos();
        // ImGui keeps the open state of a collapsible section under its ID. Setting it before
        // drawing opens the section, so its contents are drawn without a click.
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Extract Frames to Disk"), 1);
        const ImVec2 before = ImGui::GetCursorPos();
        // Outside the test folders: a name only; nothing is extracted.
        controls->drawGui(project, "/tmp/project/", nullptr);
        // Drawing any item moves the cursor down, so an unchanged y means that the panel drew
        // nothing.
        drewSomething = ImGui::GetCursorPos().y != before.y;
    };
    frame(draw);
    EXPECT_FALSE(drewSomething);

    PlaybackSourceHandle handle = controls->getThreadedApi()->registerSource(0, 10 * s_ns);
    frame(draw);
    EXPECT_TRUE(drewSomething);
    // A point inside the first button, offset from the panel's top left corner. The same spot
    // pauses on the first click and resumes on the second.
    const ImVec2 button{firstItem.x + 30, firstItem.y + 8};
    clickAt(button, draw);
    EXPECT_FALSE(controls->isPlaying());
    clickAt(button, draw);
    EXPECT_TRUE(controls->isPlaying());
    // The reader must leave before the controls go, or they abort.
    handle.reset();
    controls.reset();
}

} // namespace
} // namespace Kavo
