// Shared settings helpers: frame-rate presets and their conversions, the
// frame-rate and crop editors in headless Dear ImGui frames (clicks scripted
// through the window), and the uptime text.
#include <imgui_internal.h>

#include "common/encoder_settings_utils.h"
#include "common/gui_common.h"
#include "gui/imgui_user.h"
#include "gui_test_support.h"

namespace Kavo {
namespace {

using Rate = Config::FrameRate;

TEST(FrameRatePresets, ValuesTextsFractionsAndDivisions) {
    struct Case {
        Rate rate;
        r32 fps;
        i32 num;
        i32 den;
        const char* text;
        r32 halved; // every second frame
    };
    const Case cases[] = {
        {Rate::f_r_29_97, -1.0f, 30000, 1001, "29.97", 14.985f},
        {Rate::f_r_23_976, -1.0f, 24000, 1001, "23.976", 11.988f},
        {Rate::f_r_120, -1.0f, 120, 1, "120", 60.0f},
        {Rate::f_r_30, 59.94f, 59940000, 1000000, "59.94", 29.97f},
        {Rate::f_r_25, 0.0f, 25, 1, "25", 12.5f}, // 0 is not a custom rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FrameRateFraction f = frame_rate_to_rational(c.rate, c.fps);
        EXPECT_EQ(f.num, c.num);
        EXPECT_EQ(f.den, c.den);
        EXPECT_EQ(frame_rate_text(c.rate, c.fps), c.text);
        EXPECT_FLOAT_EQ(frame_rate_divided(c.rate, c.fps, 1), c.halved);
    }
    EXPECT_FLOAT_EQ(frame_rate_value(Rate::f_r_59_94), 59.94f);
    EXPECT_STREQ(Kavo::frame_rate_name(Rate::f_r_119_88), "119.88");
    EXPECT_DEATH(frame_rate_value(static_cast<Rate>(12)), "Invalid enum value");
}

TEST(UptimeText, DaysHoursMinutesSecondsMilliseconds) {
    const std::pair<i64, const char*> cases[] = {
        {1250000000LL, "00:00:01:250"},
        {((2LL * 24 + 3) * 3600 + 4 * 60 + 5) * 1000000000LL + 6000000LL, "2 days, 03:04:05:006"},
        {(24LL * 3600 + 1) * 1000000000LL, "1 day, 00:00:01:000"},
        {0, "00:00:00:000"},
    };
    for (const auto& [ns, text] : cases) {
        EXPECT_EQ(uptime_text(ns), text);
    }
}

class SharedEditors : public test::GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        makeContext();
    }
};

TEST_F(SharedEditors, CustomFrameRateTickCopiesThePresetAndUntickClearsIt) {
    Rate rate = Rate::f_r_29_97;
    r32 fps = -1.0f;
    ImVec2 box;
    auto body = [&] {
        draw_frame_rate_gui(&rate, &fps);
        // The check box sits in the widget column at the left of its group.
        box = ImVec2(KavoGuiLabelColumn() + ImGui::GetStyle().WindowPadding.x + 8,
                     test::centre_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).y);
    };
    frame(body);
    frame(body);
    clickAt(box, body);
    EXPECT_FLOAT_EQ(fps, 29.97f);
    frame(body);
    clickAt(box, body);
    EXPECT_FLOAT_EQ(fps, -1.0f);
    EXPECT_EQ(rate, Rate::f_r_29_97);
}

TEST_F(SharedEditors, CropIsStoredInWholePixelsWithinTheOppositeSide) {
    Config::CropData crop;
    crop.left = 0.1234f;
    crop.right = 0.5f;
    crop.up = 0.25f;
    crop.down = 0.0f;
    // Looking at the editor stores nothing (it would dirty the project).
    ImVec2 left;
    auto body = [&] {
        const ImVec2 top = ImGui::GetCursorScreenPos();
        draw_crop_gui(&crop, Vec2i{100, 8});
        // Rows: Top, Bottom, Left.
        left = ImVec2(KavoGuiLabelColumn() + 60.0f,
                      top.y + 2 * ImGui::GetFrameHeightWithSpacing() + ImGui::GetFrameHeight() / 2);
    };
    frame(body);
    frame(body);
    EXPECT_FLOAT_EQ(crop.left, 0.1234f);
    // Dragging "Left" 150 px right at 0.07 px per pixel: 12 + 10 px, and every
    // side is stored in whole pixels.
    moveMouse(left);
    frame(body);
    mouseButton(true);
    frame(body);
    moveMouse(ImVec2(left.x + 150.0f, left.y));
    frame(body);
    mouseButton(false);
    frame(body);
    EXPECT_FLOAT_EQ(crop.left, 0.22f);
    EXPECT_FLOAT_EQ(crop.right, 0.5f);
    EXPECT_FLOAT_EQ(crop.up, 0.25f);
    // Nothing is drawn or stored without an image size.
    crop.left = 0.1234f;
    frame([&] { draw_crop_gui(&crop, Vec2i{0, 8}); });
    EXPECT_FLOAT_EQ(crop.left, 0.1234f);
    // Circular is edited in percent and the vignetting values stay in range.
    crop.circular = 0.5f;
    frame([&] { EXPECT_FALSE(draw_crop_and_vignetting_gui(&crop, Vec2i{100, 8})); });
    EXPECT_FLOAT_EQ(crop.circular, 0.5f);
}

} // namespace
} // namespace Kavo
