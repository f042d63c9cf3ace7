// The GPU drop detector on real GL: a frozen picture gets the "No Signal"
// card after the timeout (its text built then, not for the first picture),
// a moving one never, and the card goes one frame
// after the picture moves again; tiny textures and a switched-off detector
// are ignored; the sample tables cover every pixel of a tile once in eight
// dispatches; the panel switches the detector and keeps the timeout in
// its range. On a set clock: signal while the picture changes, lost exactly
// when the timeout has passed since the last change.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "headless_imgui.h"
#include "sync/gpu_drop_detector.h"
#include "test_host.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

constexpr i32 kDropWidth = 300; // two tiles wide, the second partly outside
constexpr i32 kDropHeight = 20;

Texture picture_texture() {
    return Texture::create({kDropWidth, kDropHeight}, TextureKind::Tex2d, TextureFormat::RGBA,
                           TextureFilter::Linear, TextureWrap::ClampToEdge);
}

// A picture whose every pixel follows `seed` (a moving picture changes all over).
void upload_picture(Texture& t, i32 seed) {
    std::vector<u8> rgba(static_cast<size_t>(kDropWidth) * kDropHeight * 4);
    for (size_t i = 0; i < rgba.size(); ++i) {
        rgba[i] = static_cast<u8>(40 + (seed * 13 + static_cast<i32>(i % 251)) % 180);
    }
    t.uploadBytes(Slice<const u8>{rgba.data(), static_cast<i32>(rgba.size())});
}

// True when the texture holds the card: a black background (text aside).
bool shows_card(Texture t) {
    const std::vector<u8> rgba = test::read_rgba(t);
    size_t black = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        black += rgba[i] == 0 && rgba[i + 1] == 0 && rgba[i + 2] == 0 ? 1 : 0;
    }
    return black > rgba.size() / 4 / 2;
}

// True when the card's red text is painted into the texture.
bool shows_card_text(Texture t) {
    const std::vector<u8> rgba = test::read_rgba(t);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i] > 120 && rgba[i + 1] < 80 && rgba[i + 2] < 80) {
            return true;
        }
    }
    return false;
}

TEST(GpuDropDetector, SampleTablesCoverEveryPixelOnceInEightDispatches) {
    const DropDetectorSampleTables tables = drop_detector_sample_tables(rand_f32);
    for (u32 row = 0; row < 8; ++row) {
        std::multiset<u32> columns;
        for (const auto& table : tables) {
            for (u32 k = 0; k < 32; ++k) {
                columns.insert(table[32 * row + k]);
            }
        }
        ASSERT_EQ(columns.size(), 256u);
        for (u32 c = 0; c < 256; ++c) {
            EXPECT_EQ(columns.count(c), 1u) << "row " << row << " column " << c;
        }
    }
}

TEST(GpuDropDetector, FrozenPictureShowsNoSignalMovingNever) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    auto detector = GpuDropDetector::create(&host);
    ImageTransferSettings settings;
    Texture texture = picture_texture();

    // Moving: every frame differs somewhere; a generous timeout is never reached.
    settings.black_frame_timeout_ms = 5000.0f;
    for (i32 i = 0; i < 24; ++i) {
        upload_picture(texture, i);
        detector->update(texture, settings, true);
        ASSERT_FALSE(shows_card(texture)) << "frame " << i;
    }
    EXPECT_TRUE(detector->isSignalPresent(settings));
    // The card's renderer (fonts, programs) is not built for a moving picture:
    // it would stand between a stream's first picture and the output.
    EXPECT_FALSE(detector->hasCardText());
    const i64 lastChange = detector->getLastChangeTime();
    EXPECT_GT(lastChange, 0);

    // Frozen: the same picture keeps coming; after the timeout the card shows.
    settings.black_frame_timeout_ms = 30.0f;
    upload_picture(texture, 100);
    const r64 deadline = time_now_seconds() + 20.0;
    bool card = false;
    while (!card && time_now_seconds() < deadline) {
        upload_picture(texture, 100);
        detector->update(texture, settings, true);
        card = shows_card(texture);
    }
    ASSERT_TRUE(card) << "no card within the bound";
    EXPECT_FALSE(detector->isSignalPresent(settings));
    EXPECT_TRUE(detector->hasCardText());
    EXPECT_TRUE(shows_card_text(texture)) << "the card built at its first showing has its text";

    // Moving again: gone one frame after the change is read back.
    upload_picture(texture, 101);
    detector->update(texture, settings, true);
    upload_picture(texture, 102);
    detector->update(texture, settings, true);
    EXPECT_FALSE(shows_card(texture));
    EXPECT_GE(detector->getLastChangeTime(), lastChange);

    // Switched off: nothing is painted, and there is no signal to report.
    drop_detector_set_enabled(settings, false);
    EXPECT_EQ(settings.black_frame_timeout_ms, -1.0f);
    for (i32 i = 0; i < 3; ++i) {
        upload_picture(texture, 100);
        detector->update(texture, settings, true);
    }
    EXPECT_FALSE(shows_card(texture));
    EXPECT_FALSE(detector->isSignalPresent(settings));
    drop_detector_set_enabled(settings, true);
    EXPECT_EQ(settings.black_frame_timeout_ms, 200.0f);
}

TEST(GpuDropDetector, SignalFollowsThePictureOnTheDetectorClock) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    auto detector = GpuDropDetector::create(&host);
    r64 now = 100.0;
    detector->setClock([&now] { return now; });
    ImageTransferSettings settings;
    settings.black_frame_timeout_ms = 200.0f;
    Texture texture = picture_texture();

    // Moving, 50 ms a frame for a second: every read-back sees a change.
    for (i32 i = 0; i < 20; ++i) {
        now += 0.05;
        upload_picture(texture, i);
        detector->update(texture, settings, true);
        ASSERT_TRUE(detector->isSignalPresent(settings)) << "frame " << i;
        ASSERT_FALSE(shows_card(texture)) << "frame " << i;
    }
    // On the detector's clock: one second after it was set.
    EXPECT_NEAR(static_cast<r64>(detector->getLastChangeTime()), (now - 100.0) * 1e9, 1000.0);

    // Frozen: the dispatches in flight settle at this instant, then only time passes.
    for (i32 i = 0; i < 3; ++i) {
        upload_picture(texture, 50);
        detector->update(texture, settings, true);
    }
    const r64 frozen = now;
    struct Step {
        r64 after; // seconds since the freeze
        bool signal;
    };
    for (const Step& step : {Step{0.1, true}, Step{0.199, true}, Step{0.201, false}, Step{5.0, false}}) {
        now = frozen + step.after;
        upload_picture(texture, 50);
        detector->update(texture, settings, true);
        EXPECT_EQ(detector->isSignalPresent(settings), step.signal) << step.after << " s after the freeze";
        EXPECT_EQ(shows_card(texture), !step.signal) << step.after << " s after the freeze";
    }

    // Moving again: under the card the change is read in the update that
    // brings it, and the card is not painted over the new picture.
    now += 0.05;
    upload_picture(texture, 51);
    detector->update(texture, settings, true);
    EXPECT_TRUE(detector->isSignalPresent(settings));
    EXPECT_FALSE(shows_card(texture));
    now += 0.05;
    upload_picture(texture, 52);
    detector->update(texture, settings, true);
    EXPECT_TRUE(detector->isSignalPresent(settings));
    detector->update(texture, settings, false); // reads the last change back, at this instant
    // A longer timeout keeps it longer; a switched-off detector reports none.
    now += 1.0;
    settings.black_frame_timeout_ms = 1000.0f;
    EXPECT_FALSE(detector->isSignalPresent(settings));
    settings.black_frame_timeout_ms = 1000.5f;
    EXPECT_TRUE(detector->isSignalPresent(settings));
    drop_detector_set_enabled(settings, false);
    EXPECT_FALSE(detector->isSignalPresent(settings));
}

TEST(GpuDropDetector, InputThatStopsDeliveringAndTinyTextures) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    auto detector = GpuDropDetector::create(&host);
    ImageTransferSettings settings;
    settings.black_frame_timeout_ms = 0.0f;
    Texture texture = picture_texture();
    upload_picture(texture, 1);
    detector->update(texture, settings, true);
    // No new frames: no dispatch restarts the timer, the card shows.
    const r64 deadline = time_now_seconds() + 20.0;
    bool card = false;
    while (!card && time_now_seconds() < deadline) {
        upload_picture(texture, 1);
        detector->update(texture, settings, false);
        card = shows_card(texture);
    }
    EXPECT_TRUE(card);

    for (Vec2i size : {Vec2i{1, 40}, Vec2i{40, 1}}) {
        Texture tiny = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                       TextureWrap::ClampToEdge);
        std::vector<u8> rgba(static_cast<size_t>(size.x) * size.y * 4, 200);
        tiny.uploadBytes(Slice<const u8>{rgba.data(), static_cast<i32>(rgba.size())});
        detector->update(tiny, settings, true);
        EXPECT_EQ(test::read_rgba(tiny), rgba);
    }
}

// A host with a frame end: held-back work waits until the test ends the frame.
class FrameEndHost : public test::TestHost {
public:
    void atFrameEnd(std::function<void()> work) override { held.push_back(std::move(work)); }
    void endFrame() {
        std::vector<std::function<void()>> work;
        work.swap(held);
        for (auto& w : work) {
            w();
        }
    }
    std::vector<std::function<void()>> held;
};

// With the dispatch held back to the frame's end: the signal follows the
// picture as before, the card of a frozen picture stays (the dispatch never
// samples the card), a host that never ends its frames still gets its
// changes seen, and work left by a detector that is gone does nothing.
TEST(GpuDropDetector, DispatchHeldBackToTheFrameEnd) {
    ASSERT_TRUE(test::render_thread_with_gl());
    FrameEndHost host;
    auto detector = GpuDropDetector::create(&host);
    r64 now = 100.0;
    detector->setClock([&now] { return now; });
    ImageTransferSettings settings;
    settings.black_frame_timeout_ms = 200.0f;
    Texture texture = picture_texture();
    auto frame = [&](i32 seed, bool endFrame) {
        now += 0.05;
        upload_picture(texture, seed);
        detector->update(texture, settings, true);
        if (endFrame) {
            host.endFrame();
        }
    };

    // The update only holds the work back; an update without a new picture adds none.
    frame(0, false);
    EXPECT_EQ(host.held.size(), 1u);
    host.endFrame();
    detector->update(texture, settings, false);
    EXPECT_TRUE(host.held.empty());

    for (i32 i = 1; i < 10; ++i) {
        frame(i, true);
        ASSERT_TRUE(detector->isSignalPresent(settings)) << "frame " << i;
    }
    // Frozen past the timeout: the card comes and stays, frame after frame.
    for (i32 i = 0; i < 12; ++i) {
        frame(50, true);
    }
    for (i32 i = 0; i < 6; ++i) {
        frame(50, true);
        EXPECT_FALSE(detector->isSignalPresent(settings)) << "frame " << i;
        EXPECT_TRUE(shows_card(texture)) << "frame " << i;
    }
    // Moving again: back once the change is read.
    frame(51, true);
    frame(52, true);
    EXPECT_TRUE(detector->isSignalPresent(settings));
    EXPECT_FALSE(shows_card(texture));

    // A host that never ends its frames: each update runs the work left behind.
    for (i32 i = 60; i < 80; ++i) {
        frame(i, false);
        ASSERT_TRUE(detector->isSignalPresent(settings)) << "frame " << i;
        ASSERT_FALSE(shows_card(texture)) << "frame " << i;
    }

    // The detector goes before the frame ends: its held-back work is dropped.
    frame(90, false);
    detector.reset();
    host.endFrame();
}

// Under the card, a picture that changes once and then holds (a file seeked
// while paused) is shown in the update that brings it: no further frame
// comes to lift a card painted over it. Both with the dispatch run at once
// and held back to the frame's end.
TEST(GpuDropDetector, OneChangeUnderTheCardIsShownWithoutAFurtherFrame) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost immediate;
    FrameEndHost heldBack;
    for (test::TestHost* host : {&immediate, static_cast<test::TestHost*>(&heldBack)}) {
        SCOPED_TRACE(host == &immediate ? "dispatch at once" : "dispatch at the frame end");
        auto detector = GpuDropDetector::create(host);
        r64 now = 100.0;
        detector->setClock([&now] { return now; });
        ImageTransferSettings settings;
        settings.black_frame_timeout_ms = 200.0f;
        Texture texture = picture_texture();
        for (i32 i = 0; i < 2; ++i) {
            upload_picture(texture, 1);
            detector->update(texture, settings, true);
            heldBack.endFrame();
        }
        now += 1.0;
        detector->update(texture, settings, false);
        ASSERT_TRUE(shows_card(texture));

        upload_picture(texture, 2);
        detector->update(texture, settings, true);
        EXPECT_FALSE(shows_card(texture)) << "the new picture went under the card";
        EXPECT_TRUE(detector->isSignalPresent(settings));
        heldBack.endFrame();
        for (i32 i = 0; i < 3; ++i) {
            now += 0.05;
            detector->update(texture, settings, false);
            EXPECT_FALSE(shows_card(texture)) << "update " << i;
        }
        // Held on past the timeout, the picture goes under the card again.
        now += 1.0;
        detector->update(texture, settings, false);
        EXPECT_TRUE(shows_card(texture));
    }
}

// Dear ImGui frames without a window: input set on the context, the text
// each frame renders captured through ImGui's log.
class PanelFrames {
public:
    // One frame; returns its text. lastItem: the rect of the body's last item.
    std::string frame(const std::function<void()>& body, float seconds = 1.0f / 60.0f) {
        test::HeadlessImGui::beginWindowFrame("Input", ImVec2(600, 400), mouse, down, seconds);
        ImGui::LogToBuffer(0); // 0: logging opens no tree node
        body();
        lastItem = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    }
    void click(ImVec2 at, const std::function<void()>& body) {
        mouse = at;
        frame(body, 1.0f); // apart from an earlier click: no double click
        down = true;
        frame(body);
        down = false;
        frame(body);
    }

    test::HeadlessImGui context{ImVec2(800, 600)};
    ImVec2 mouse{-1, -1};
    bool down = false;
    ImRect lastItem;
};

TEST(GpuDropDetector, PanelSwitchesTheDetectorAndClampsTheTimeout) {
    ASSERT_TRUE(test::render_thread_with_gl());
    test::TestHost host;
    auto detector = GpuDropDetector::create(&host);
    ImageTransferSettings settings;
    PanelFrames ui;
    bool open = false;
    auto body = [&] {
        ImGui::SetNextItemOpen(open);
        detector->drawGui(settings);
    };

    // Closed: the title says whether the detector runs; the timeout is left alone.
    settings.black_frame_timeout_ms = -1.0f;
    std::string text = ui.frame(body);
    EXPECT_NE(text.find("Drop Detector"), std::string::npos) << text;
    EXPECT_EQ(text.find("ACTIVE"), std::string::npos) << text;
    settings.black_frame_timeout_ms = 5000.0f; // from a file
    text = ui.frame(body);
    EXPECT_NE(text.find("Drop Detector (ACTIVE)"), std::string::npos) << text;
    EXPECT_EQ(settings.black_frame_timeout_ms, 5000.0f);

    // Open: a timeout out of range is clamped when shown.
    open = true;
    text = ui.frame(body);
    EXPECT_EQ(settings.black_frame_timeout_ms, 1000.0f);
    EXPECT_NE(text.find("1000 ms"), std::string::npos) << text;
    const ImRect drag = ui.lastItem;
    const ImVec2 checkbox(drag.Min.x + ImGui::GetFrameHeight() / 2,
                          drag.Min.y - ImGui::GetStyle().ItemSpacing.y - ImGui::GetFrameHeight() / 2);

    // Unchecking switches it off: -1, no signal, no timeout field.
    ui.click(checkbox, body);
    EXPECT_EQ(settings.black_frame_timeout_ms, -1.0f);
    EXPECT_FALSE(detector->isSignalPresent(settings));
    text = ui.frame(body);
    EXPECT_EQ(text.find(" ms"), std::string::npos) << text;
    EXPECT_EQ(text.find("ACTIVE"), std::string::npos) << text;

    // Checking gives the default 200 ms.
    ui.click(checkbox, body);
    EXPECT_EQ(settings.black_frame_timeout_ms, 200.0f);
    text = ui.frame(body);
    EXPECT_NE(text.find("200 ms"), std::string::npos) << text;

    // Dragging left far past 0 stops at 0, right far past 1000 stops at 1000.
    for (const auto& [distance, expected] : {std::pair{-5000.0f, 0.0f}, std::pair{20000.0f, 1000.0f}}) {
        const ImVec2 start = drag.GetCenter();
        ui.mouse = start;
        ui.frame(body, 1.0f);
        ui.down = true;
        ui.frame(body);
        for (i32 step = 1; step <= 10; ++step) {
            ui.mouse = ImVec2(start.x + distance * static_cast<float>(step) / 10.0f, start.y);
            ui.frame(body);
        }
        ui.down = false;
        ui.frame(body);
        EXPECT_EQ(settings.black_frame_timeout_ms, expected) << distance;
    }
}

} // namespace
} // namespace Kavo
