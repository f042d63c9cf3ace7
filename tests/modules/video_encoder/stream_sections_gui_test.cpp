// The streamer panel's forward error correction, sync and frame rate
// sections in headless Dear ImGui frames with input scripted through the
// window: values from a file outside the ranges are clamped when shown, the
// switches give the documented values, the FEC amount is stored as a
// fraction.
#include <cmath>

#include "common/gui_common.h"
#include "scene/scene.h"
#include "gui/imgui_user.h"
#include "gui_test_support.h"

namespace Kavo {
namespace {

class StreamSectionsTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        KavoSetGuiScale(1.0f);
        makeContext();
    }
    // The check box of the labelled row drawn last (label column, then the box).
    ImVec2 lastCheckbox() const {
        return ImVec2(KavoGuiLabelColumn() + ImGui::GetFrameHeight() / 2, (lastMin.y + lastMax.y) / 2);
    }
    void frameKeepingLastItem(const std::function<void()>& body) {
        frame([&] {
            body();
            lastMin = ImGui::GetItemRectMin();
            lastMax = ImGui::GetItemRectMax();
        });
    }
    void clickLastCheckbox(const std::function<void()>& body) {
        clickAt(lastCheckbox(), [&] {
            body();
            lastMin = ImGui::GetItemRectMin();
            lastMax = ImGui::GetItemRectMax();
        });
    }
    ImVec2 lastMin, lastMax;
};

TEST_F(StreamSectionsTest, FecValuesFromAFileAreClampedAndTheSwitchShowsThem) {
    Config::ZirodavaBandwidthControlSettings s;
    s.use_fec = false;
    s.fec_amount = 50.0f; // 5000 %
    s.fec_min_extra_packets = -3;
    s.dfec_bad_link_fade = NAN;
    auto body = [&] { draw_fec_gui(&s); };

    // Off: only the switch; nothing else is touched.
    frameKeepingLastItem(body);
    EXPECT_EQ(s.fec_amount, 50.0f);
    EXPECT_EQ(s.fec_min_extra_packets, -3);
    clickLastCheckbox(body);
    ASSERT_TRUE(s.use_fec);
    frame(body);
    EXPECT_FLOAT_EQ(s.fec_amount, 10.0f); // at most 1000 %
    EXPECT_EQ(s.fec_min_extra_packets, 0);
    EXPECT_EQ(s.dfec_bad_link_fade, 0.0f);

    const struct {
        r32 amount;
        i32 extra;
        r32 fade;
        r32 amountOut;
        i32 extraOut;
        r32 fadeOut;
    } cases[] = {
        {0.1f, 2, 0.005f, 0.1f, 2, 0.005f},  // in range: kept (the fraction survives the percent view)
        {-1.0f, 70000, 2.0f, 0.0f, 255, 1.0f}, // the bounds a read of the file clamps to
        {0.0f, 256, 0.0f, 0.0f, 255, 0.0f},
        {INFINITY, 0, -0.5f, 10.0f, 0, 0.0f},
    };
    for (const auto& c : cases) {
        s.fec_amount = c.amount;
        s.fec_min_extra_packets = c.extra;
        s.dfec_bad_link_fade = c.fade;
        frame(body);
        EXPECT_NEAR(s.fec_amount, c.amountOut, 1e-6f) << c.amount;
        EXPECT_EQ(s.fec_min_extra_packets, c.extraOut) << c.extra;
        EXPECT_FLOAT_EQ(s.dfec_bad_link_fade, c.fadeOut) << c.fade;
    }
}

TEST_F(StreamSectionsTest, SyncClampsItsRatesAndDelay) {
    Config::RealtimeZirodavaSettings rt;
    rt.sync_to_video_source = true;
    const struct {
        r32 maxFps, minFps;
        i32 delay;
        r32 maxOut, minOut;
        i32 delayOut;
    } cases[] = {
        {70.0f, 10.0f, 500, 70.0f, 10.0f, 500},
        {5.0f, 10.0f, -5, 10.0f, 10.0f, 0},         // max below min: raised to min
        {20000.0f, 0.01f, 0, 10000.0f, 0.1f, 0},
        {50.0f, 12000.0f, 0, 9999.0f, 9999.0f, 0},
    };
    for (const auto& c : cases) {
        rt.zirodava_max_fps = c.maxFps;
        rt.zirodava_min_fps = c.minFps;
        rt.sync_delay_us = c.delay;
        frame([&] { draw_sync_gui(&rt); });
        EXPECT_FLOAT_EQ(rt.zirodava_max_fps, c.maxOut) << c.maxFps << " " << c.minFps;
        EXPECT_FLOAT_EQ(rt.zirodava_min_fps, c.minOut) << c.maxFps << " " << c.minFps;
        EXPECT_EQ(rt.sync_delay_us, c.delayOut);
    }
    // Off: the encoder's frame rate instead, the sync values untouched.
    rt.sync_to_video_source = false;
    rt.sync_delay_us = -7;
    bool changed = true;
    frame([&] { changed = draw_sync_gui(&rt); });
    EXPECT_FALSE(changed);
    EXPECT_EQ(rt.sync_delay_us, -7);
}

TEST_F(StreamSectionsTest, SyncSourceIsTheStreamSelectorGivenTheScenes) {
    Config::RealtimeZirodavaSettings rt;
    rt.sync_to_video_source = true;
    rt.sync_video_source_id = "main@camera:0";
    const std::vector<std::unique_ptr<Scene>> scenes;
    // Without one: the text field showing the stored text.
    const std::string withoutScenes = frameText([&] { draw_sync_gui(&rt); }, 1);
    EXPECT_NE(withoutScenes.find("Source { main@camera:0 }"), std::string::npos) << withoutScenes;
    // With the scene list: the "Source" combo, which offers only the scenes'
    // streams (none here); the stored text stays until a pick.
    const std::string withScenes = frameText([&] { draw_sync_gui(&rt, &scenes); }, 1);
    EXPECT_NE(withScenes.find("Source"), std::string::npos) << withScenes;
    EXPECT_EQ(withScenes.find("main@camera:0"), std::string::npos) << withScenes;
    EXPECT_EQ(rt.sync_video_source_id, "main@camera:0");
}

TEST_F(StreamSectionsTest, CustomFrameRateSwitchTakesThePresetsRateAndGivesItBack) {
    Config::FrameRate preset = Config::FrameRate::f_r_59_94;
    r32 fps = -1.0f;
    i32 changes = 0;
    auto body = [&] { changes += draw_frame_rate_gui(&preset, &fps) ? 1 : 0; };
    frameKeepingLastItem(body);
    EXPECT_EQ(changes, 0);
    clickLastCheckbox(body);
    EXPECT_EQ(changes, 1);
    EXPECT_FLOAT_EQ(fps, 59.94f);
    clickLastCheckbox(body);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(fps, -1.0f);
    EXPECT_EQ(preset, Config::FrameRate::f_r_59_94);
}

} // namespace
} // namespace Kavo
