// The chroma key editor and the capture statistics node: the linked
// thresholds as a table and through a real drag, the frame-interval maths as
// a table, and the statistics lines of fake captures in headless Dear ImGui
// frames (text read back through Dear ImGui's log buffer).
#include <imgui_internal.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "entity/panorama_video/capture_settings_gui.h"
#include "gui/imgui_user.h"
#include "gui_test_support.h"
#include "modules/video_capture/video_capture.h"
#include "services/entity_register/entity_register.h"
#include "sync/image_transfer_api.h"
#include "utils/chrono.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

// The edited threshold keeps its value and only its neighbours give way: cut stays below blend and
// blend below colour by a step of 0.001. Only an edit of the blend can move two thresholds at
// once.
TEST(ChromaThresholds, EditedThresholdPushesOrPullsItsNeighbours) {
    struct Case {
        const char* name;
        ChromaThreshold changed;
        r32 cut, blend, color;             // after the edit
        r32 wantCut, wantBlend, wantColor; // after following
    };
    // With blend edited to 0.1 while cut is 0.1, cut drops to 0.1 - 0.001 = 0.099. At zero the
    // same step would give -0.001, so cut is held at 0 and the two stay equal. The colour row
    // shows the one-sided case: editing colour down onto blend moves nothing.
    const Case cases[] = {
        {"cut reached blend", ChromaThreshold::Cut, 0.2f, 0.2f, 0.4f, 0.2f, 0.201f, 0.4f},
        {"cut well below blend", ChromaThreshold::Cut, 0.1f, 0.2f, 0.4f, 0.1f, 0.2f, 0.4f},
        {"blend reached cut", ChromaThreshold::Blend, 0.1f, 0.1f, 0.4f, 0.099f, 0.1f, 0.4f},
        {"blend reached cut at zero", ChromaThreshold::Blend, 0.0f, 0.0f, 0.4f, 0.0f, 0.0f, 0.4f},
        {"blend reached colour", ChromaThreshold::Blend, 0.1f, 0.4f, 0.4f, 0.1f, 0.4f, 0.401f},
        {"blend squeezed both", ChromaThreshold::Blend, 0.3f, 0.3f, 0.3f, 0.299f, 0.3f, 0.301f},
        {"colour moves alone", ChromaThreshold::Color, 0.1f, 0.2f, 0.2f, 0.1f, 0.2f, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config::ChromaKeyData key;
        key.threshold_cut = c.cut;
        key.threshold_blend = c.blend;
        key.threshold_color_subtract = c.color;
        follow_chroma_thresholds(&key, c.changed);
        // The tolerance absorbs single-precision rounding yet is a thousand times smaller than the
        // 0.001 step, so a neighbour that did not move cannot pass.
        EXPECT_NEAR(key.threshold_cut, c.wantCut, 1e-6);
        EXPECT_NEAR(key.threshold_blend, c.wantBlend, 1e-6);
        EXPECT_NEAR(key.threshold_color_subtract, c.wantColor, 1e-6);
    }
}

PodRingbuf<r64> arrivals(std::vector<r64> times) {
    PodRingbuf<r64> ring(200);
    for (const r64 t : times) {
        ring.pushBack(t);
    }
    return ring;
}

// Returns `count` times and therefore `count - 1` gaps, which matters wherever ten intervals are
// needed. Each time is computed from the start instead of being accumulated, so rounding does not
// build up along the series.
std::vector<r64> evenly(i32 count, r64 start, r64 step) {
    std::vector<r64> times;
    for (i32 i = 0; i < count; ++i) {
        times.push_back(start + step * i);
    }
    return times;
}

TEST(CaptureFrameIntervals, GapsSmallestLargestAndTheStall) {
    // Duplicates (within 1 us) are skipped; a stall of more than 0.1 s is
    // appended without changing smallest and largest.
    const CaptureFrameIntervals a = capture_frame_intervals(arrivals({1.0, 1.02, 1.0200001, 1.05, 1.06}), 1.07);
    // Five arrivals leave three gaps: 1.0200001 lies 0.1 us after 1.02 and is dropped, which gives
    // 20, 30 and 10 ms. The clock at 1.07 is only 10 ms past the last arrival, so no stall is
    // added.
    ASSERT_EQ(a.valuesMs.size(), 3u);
    EXPECT_NEAR(a.valuesMs[0], 20.0f, 1e-3);
    EXPECT_NEAR(a.valuesMs[1], 30.0f, 1e-2);
    EXPECT_NEAR(a.smallestMs, 10.0f, 1e-3);
    EXPECT_NEAR(a.largestMs, 30.0f, 1e-2);

    // The last arrival is 1.04 and the clock reads 2.04, so 1000 ms follows the two 20 ms gaps in
    // the list, while the largest stays at 20 ms.
    const CaptureFrameIntervals stalled = capture_frame_intervals(arrivals({1.0, 1.02, 1.04}), 2.04);
    ASSERT_EQ(stalled.valuesMs.size(), 3u);
    EXPECT_NEAR(stalled.valuesMs.back(), 1000.0f, 1e-2);
    EXPECT_NEAR(stalled.largestMs, 20.0f, 1e-3);

    // With no arrival there is nothing to measure a stall from, so even a late clock yields no
    // values.
    EXPECT_TRUE(capture_frame_intervals(arrivals({}), 5.0).valuesMs.empty());
    // A single arrival long ago: only the stall.
    EXPECT_EQ(capture_frame_intervals(arrivals({1.0}), 3.0).valuesMs.size(), 1u);
}

// Runs arrival times through capture_frame_intervals and then capture_rate_summary, so the stall
// handling of the first is tested together with the averaging of the second.
TEST(CaptureRateSummary, UnitsAverageOfTheLastTenAndGraphTop) {
    struct Case {
        const char* name;
        std::vector<r64> times;
        r64 now;
        StatisticsUnit unit;
        bool shown;
        r32 average;
        r32 maximum;
    };
    // Eleven arrivals from 10.00 to 10.20 make ten 20 ms gaps, just enough for a summary; ten
    // arrivals make nine and show nothing. With the clock at 10.7 a 500 ms stall becomes the
    // eleventh interval, so the last ten are nine of 20 ms and one of 500 ms: (180 + 500) / 10 =
    // 68 ms, or 1000 / 68 = 14.7 fps. The maximum still comes from the regular 20 ms gaps.
    const Case cases[] = {
        {"50 fps", evenly(11, 10.0, 0.02), 10.21, StatisticsUnitFps, true, 50.0f, 50.0f},
        {"20 ms/frame", evenly(11, 10.0, 0.02), 10.21, StatisticsUnitMsPerFrame, true, 20.0f, 20.0f},
        {"nine intervals only", evenly(10, 10.0, 0.02), 10.19, StatisticsUnitFps, false, 0.0f, 0.0f},
        // Stalled 0.5 s: the gap enters the average, not the graph's top.
        {"stalled, fps", evenly(11, 10.0, 0.02), 10.7, StatisticsUnitFps, true, 1000.0f / 68.0f, 50.0f},
        {"stalled, ms", evenly(11, 10.0, 0.02), 10.7, StatisticsUnitMsPerFrame, true, 68.0f, 20.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureRateSummary s = capture_rate_summary(capture_frame_intervals(arrivals(c.times), c.now), c.unit);
        EXPECT_EQ(s.shown, c.shown);
        // The figures of a hidden summary are not compared; the zeros in that row are only
        // fillers.
        if (c.shown) {
            // The tolerance is relative, one part in a thousand, because the rows mix fps and
            // milliseconds.
            EXPECT_NEAR(s.average, c.average, c.average * 1e-3);
            EXPECT_NEAR(s.maximum, c.maximum, c.maximum * 1e-3);
        }
    }
}

// An image transfer whose only live part is its frame-time history.
class HistoryTransfer final : public ImageTransferApi {
public:
    bool swapTextures(const ImageTransferSettings&, r64) override { return false; }
    Texture getTexture(const ImageTransferSettings&, bool) override { return Texture(); }
    i32 getWidth() override { return 1280; }
    i32 getHeight() override { return 720; }
    Vec2i getSize() override { return Vec2i{1280, 720}; }
    // The statistics point into this object's own history, so they must not be used after the
    // transfer is gone. A null history is how a capture without any received frame presents
    // itself.
    ImageTransferStatistics getStatistics() override {
        ImageTransferStatistics s;
        s.frameTimeHistory = received ? &history : nullptr;
        return s;
    }
    // The interval is negative on purpose of no use as a rate: the 50.00 fps the panel is expected
    // to print can then only come from the history.
    r32 getFrameInterval() override { return -1.0f; }
    r64 getLastPushTime() override { return 0.0; }
    r64 getLastUploadTime() override { return 0.0; }
    OptionalFrameMetadata getLastUploadedMetadata() override { return {}; }
    NewFrameSignal* getNewFrameSignal() override { return &signal; }
    i32 takeNewFrameCount() override { return 0; }
    void drawGui(ImageTransferSettings&) override {}
    std::unique_ptr<GpuDropDetector>* getDropDetector() override { return nullptr; }
    const char* getFormatName() override { return "NV12"; }

    bool received = true;
    // The history sits behind a mutex, so the tests have to push through lock(), whose guard lasts
    // for that one statement.
    Mutex<PodRingbuf<r64>> history{"HistoryTransfer::history", PodRingbuf<r64>(200)};
    NewFrameSignal signal;
};

class HistoryCapture final : public VideoCaptureBase {
public:
    explicit HistoryCapture(i32 streamId, bool withTransfer = true)
        : VideoCaptureBase(streamId, generate_uuid(), nullptr, nullptr), withTransfer_(withTransfer) {}
    // The stream argument is ignored. Without a transfer the result is null, and the panel is
    // expected to leave such a capture out entirely.
    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream*) override {
        return withTransfer_ ? &transfer : nullptr;
    }
    const char* getName() override { return "Fake"; }
    HistoryTransfer transfer;

private:
    bool withTransfer_;
};

// An empty name makes the panel label the line with the id alone. For the capture kind only
// "unspecified" or not matters here; clone serves as an arbitrary specified kind.
Config::PanoramaVideoStream stream_record(i32 id, const char* name, bool specified) {
    Config::PanoramaVideoStream s;
    s.id = id;
    s.name = name;
    s.typeData.video.capture.impl = specified ? Config::PanoramaVideoStreamCaptureVideoType::clone
                                              : Config::PanoramaVideoStreamCaptureVideoType::unspecified;
    return s;
}

// Captures may only be destroyed on the render thread: the test's captures
// end on a helper thread with that role.
struct RenderThreadDeleter {
    void operator()(HistoryCapture* capture) const {
        // The role has to be set before the delete, on the same thread. Joining keeps the deletion
        // synchronous, so the capture is gone when the smart pointer's reset or destructor
        // returns.
        std::thread([capture] {
            set_thread_info("Kavo Render", thread_role_render);
            delete capture;
        }).join();
    }
};
using CapturePtr = std::unique_ptr<HistoryCapture, RenderThreadDeleter>;
CapturePtr make_capture(i32 streamId, bool withTransfer = true) {
    return CapturePtr(new HistoryCapture(streamId, withTransfer));
}

class CapturePanels : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        // A fixed scale keeps row heights and the label column predictable for the drag test,
        // which aims the mouse by pixel position.
        KavoSetGuiScale(1.0f);
        makeContext();
    }
    // The text one frame shows, with the body's first tree node or header opened.
    std::string shown(const std::function<void()>& body) {
        return frameText([&] {
            ImGui::SetNextItemOpen(true);
            body();
        });
    }
};

// Each capture stands for one state of the list, and all of them are drawn in one frame, so a line
// must be right beside the others as well as alone. The stream id in the text ties each
// expectation to its capture.
TEST_F(CapturePanels, StatisticsLinesPerCapture) {
    const CapturePtr steady = make_capture(3);
    const CapturePtr stalled = make_capture(4);
    const CapturePtr fresh = make_capture(5);
    const CapturePtr silent = make_capture(6);
    const CapturePtr unspecified = make_capture(7);
    const CapturePtr without = make_capture(8, false);
    const CapturePtr unknown = make_capture(9);
    const r64 now = time_now_seconds();
    // Arrivals stamped ahead of the clock never count as stalled, however
    // slowly the frames are drawn.
    for (const r64 t : evenly(12, now + 1000.0, 0.02)) {
        steady->transfer.history.lock()->pushBack(t);
        unknown->transfer.history.lock()->pushBack(t);
    }
    // The last of these arrivals is 10 - 0.22 = 9.78 s old, so a growing stall enters the average.
    // Its rate therefore depends on when the frame is drawn, and the expectation below stops
    // before the figure.
    for (const r64 t : evenly(12, now - 10.0, 0.02)) {
        stalled->transfer.history.lock()->pushBack(t);
    }
    // Four arrivals give three gaps, too few for a rate.
    for (const r64 t : evenly(4, now + 1000.0, 0.02)) {
        fresh->transfer.history.lock()->pushBack(t);
    }
    silent->transfer.received = false;
    // Id 9 is left out of the records although its capture is in the list below; its line must
    // then fall back to the bare id.
    const std::vector<Config::PanoramaVideoStream> streams = {
        stream_record(3, "Front", true), stream_record(4, "", true),  stream_record(5, "Side", true),
        stream_record(6, "", true),      stream_record(7, "Top", false), stream_record(8, "", true),
    };
    const std::vector<VideoCaptureBase*> captures = {steady.get(),      stalled.get(), fresh.get(), silent.get(),
                                                     unspecified.get(), without.get(), unknown.get()};
    StatisticsUnit unit = StatisticsUnitFps;
    const std::string text = shown([&] {
        draw_video_capture_statistics_gui(&unit, captures, {streams.data(), static_cast<i32>(streams.size())});
    });
    EXPECT_NE(text.find("Front (3): 1280x720, NV12 (Fake), 50.00 fps"), std::string::npos) << text;
    EXPECT_NE(text.find("4: 1280x720, NV12 (Fake), "), std::string::npos) << text; // its growing gap counts
    EXPECT_EQ(text.find("Side (5)"), std::string::npos) << text;                  // fewer than 10 intervals
    EXPECT_NE(text.find("6: Has not received frames"), std::string::npos) << text;
    EXPECT_NE(text.find("Top (7): -"), std::string::npos) << text;
    EXPECT_EQ(text.find("8:"), std::string::npos) << text;                        // no image transfer
    EXPECT_NE(text.find("9: 1280x720, NV12 (Fake), 50.00 fps"), std::string::npos) << text; // stream not listed

    unit = StatisticsUnitMsPerFrame;
    const std::string ms = shown([&] {
        draw_video_capture_statistics_gui(&unit, {steady.get()}, {streams.data(), static_cast<i32>(streams.size())});
    });
    EXPECT_NE(ms.find("Front (3): 1280x720, NV12 (Fake), 20.00 ms/frame"), std::string::npos) << ms;
    // Without a unit there is no combo and the figures are in fps.
    const std::string noUnit = shown([&] {
        // The unit pointer is both input and switch for the combo, so null has to work without
        // anything to write a choice to.
        draw_video_capture_statistics_gui(nullptr, {steady.get()}, {streams.data(), static_cast<i32>(streams.size())});
    });
    EXPECT_EQ(noUnit.find("Unit"), std::string::npos) << noUnit;
    EXPECT_NE(noUnit.find("50.00 fps"), std::string::npos) << noUnit;
}

TEST_F(CapturePanels, ChromaKeySectionTitleSwitchAndDraggedCut) {
    Config::PanoramaVideoSettings pv;
    pv.use_chroma_key = false;
    EntityRegister reg;
    // The settings are captured by reference, so each later frame draws what the test has changed
    // in between.
    auto body = [&] { draw_chroma_key_gui(&pv, &reg); };
    std::string text = shown(body);
    EXPECT_NE(text.find("Chroma Key"), std::string::npos) << text;
    EXPECT_EQ(text.find("(Active)"), std::string::npos) << text;
    EXPECT_EQ(text.find("Threshold"), std::string::npos) << text; // off: only the switch

    pv.use_chroma_key = true;
    // The cut starts only 0.002 below the blend, so a drag of 150 pixels is sure to run into it.
    pv.chroma_key.threshold_cut = 0.198f;
    pv.chroma_key.threshold_blend = 0.2f;
    pv.chroma_key.threshold_color_subtract = 0.4f;
    text = shown(body);
    EXPECT_NE(text.find("Chroma Key (Active)"), std::string::npos) << text;
    EXPECT_NE(text.find("Clone Chroma Key Parameters From"), std::string::npos) << text;
    EXPECT_NE(text.find("Threshold: Color"), std::string::npos) << text;

    // Drag "Threshold: Cut" far right: it stops at the blend, which moves up by 0.001.
    ImVec2 cut;
    // Plain frames do not open the section by themselves as shown() does, so it is opened again
    // each time.
    auto located = [&] {
        ImGui::SetNextItemOpen(true);
        body();
    };
    // This frame only measures. The target is the sixth row, five row heights below the top, at
    // half a frame's height and 60 pixels into the column after the labels. A row added above the
    // cut in the panel shifts it and needs a new count here.
    frame([&] {
        const ImVec2 top = ImGui::GetCursorScreenPos();
        located();
        // Rows: header, Enable, selector, Color, Sensitivity, then the cut.
        const r32 row = ImGui::GetFrameHeightWithSpacing();
        cut = ImVec2(KavoGuiLabelColumn() + 60.0f, top.y + 5 * row + ImGui::GetFrameHeight() / 2);
    });
    // Hover, press, move and release each get a frame of their own, because Dear ImGui derives
    // item activation and drag distance from the change between frames.
    moveMouse(cut);
    frame(located);
    mouseButton(true);
    frame(located);
    moveMouse(ImVec2(cut.x + 150.0f, cut.y));
    frame(located);
    mouseButton(false);
    frame(located);
    // The mouse moves in a single frame, so the cut is limited to the old blend of 0.2 and the
    // blend is pushed once, to 0.201. The release frame must not push it again.
    EXPECT_NEAR(pv.chroma_key.threshold_cut, 0.2f, 1e-6);
    EXPECT_NEAR(pv.chroma_key.threshold_blend, 0.201f, 1e-6);
    EXPECT_NEAR(pv.chroma_key.threshold_color_subtract, 0.4f, 1e-6);
}

} // namespace
} // namespace Kavo
