// The encoder settings panel in headless Dear ImGui frames with input
// scripted through the window: the standard size list and its combo, the
// codec size rules on a dragged custom size, "Fix Height", the settings that
// follow the preset, and the bitrate hint arithmetic.
#include <imgui_internal.h>

#include "common/gui_common.h"
#include "gui/imgui_user.h"
#include "gui_test_support.h"
#include "modules/video_encoder/nvenc/nvenc_settings_gui.h"

namespace Kavo {
namespace {

using Codec = Config::VideoCodec;

TEST(NvencSettingsRules, CustomSizesFollowTheCodec) {
    struct Case {
        Codec codec;
        bool hevcRule;
        Vec2i in;
        Vec2i out;
    };
    const Case cases[] = {
        {Codec::h264, true, {5000, 1000}, {4096, 1000}},
        {Codec::h264, false, {4200, 4500}, {4096, 4096}},
        {Codec::h264, true, {1081, 161}, {1080, 160}},
        {Codec::h264, true, {100, 9000}, {160, 4096}},
        {Codec::hevc, true, {1935, 1080}, {1920, 1080}},
        {Codec::hevc, true, {5000, 5001}, {4992, 5000}},
        {Codec::hevc, false, {5000, 5001}, {5000, 5000}},
        {Codec::hevc, false, {9000, 1}, {8192, 160}},
    };
    for (const Case& c : cases) {
        Config::VideoEncoderSettings settings;
        settings.codec = c.codec;
        settings.force_valid_nvdec_hevc_resolution = c.hevcRule;
        const Vec2i out = constrain_custom_resolution(settings, c.in);
        EXPECT_EQ(out, c.out) << static_cast<int>(c.codec) << " " << c.in.x << "x" << c.in.y;
    }
}

TEST(NvencSettingsRules, FixHeightRoundsToTheNearestMultipleOf32) {
    const std::pair<i32, i32> cases[] = {{1080, 1088}, {1070, 1056}, {1088, 1088}, {1104, 1120}, {1103, 1088}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(fixed_intra_refresh_height(in), out) << in;
    }
}

TEST(NvencSettingsRules, StandardListAndDisplayNames) {
    const auto& items = standard_resolutions();
    ASSERT_EQ(items.size(), 32u);
    EXPECT_EQ(items.front().width, 640);
    EXPECT_EQ(items.back().height, 8192);
    Config::VideoEncoderSettings settings;
    settings.width = 1000;
    settings.height = 1000;
    EXPECT_EQ(standard_resolution_index(settings), -1);
    settings.width = 1920;
    settings.height = 1080;
    EXPECT_EQ(standard_resolution_index(settings), 9);

    EXPECT_STREQ(codec_display_name(Codec::hevc), "HEVC (H.265)");
    EXPECT_STREQ(nvenc_tuning_display_name(Config::NvencTuningInfo::ultra_low_latency), "Ultra Low Latency");
    EXPECT_STREQ(nvenc_rate_control_display_name(Config::NvencRateControlMode::cbr_lowdelay_hq),
                 "Low-delay CBR HQ (2-pass)");
    EXPECT_STREQ(nvenc_frames_type_display_name(Config::NvencFramesType::i), "All-I");
    EXPECT_DEATH(codec_display_name(static_cast<Codec>(7)), "Invalid enum value");
}

TEST(BitrateHint, MegabitsPerMegapixelAreNotTruncated) {
    // 900 x 900 pixels and 500 bit/s: integer division would give 0.
    EXPECT_NEAR(bitrate_mbps_per_megapixel(500, {900, 900}), 0.0005 / 0.81, 1e-9);
    EXPECT_NEAR(bitrate_mbps_per_megapixel(8000000, {1920, 1080}), 8.0 / 2.0736, 1e-9);
    EXPECT_EQ(bitrate_mbps_per_megapixel(8000000, {0, 1080}), 0.0);
}

class NvencPanelTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        KavoSetGuiScale(1.0f);
        makeContext();
    }
    Config::VideoEncoderSettings settings;
    int changes = 0;
};

TEST_F(NvencPanelTest, ComboShowsNoEntryForAnOddSizeAndWritesTheChosenOne) {
    settings.width = 1000;
    settings.height = 1000;
    ImVec2 combo;
    auto body = [&] {
        changes += nvenc_draw_resolution_gui(&settings) ? 1 : 0;
    };
    frame([&] {
        body();
        // The combo is the row before the "Custom Resolution" check box.
        combo = ImVec2(KavoGuiLabelColumn() + 60, ImGui::GetItemRectMin().y - ImGui::GetFrameHeight() / 2 -
                                                      ImGui::GetStyle().ItemSpacing.y);
    });
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(settings.width, 1000);
    clickAt(combo, body);
    ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->Active);
    // Entry 4 (1280x720): one text line with item spacing per entry.
    const float line = ImGui::GetTextLineHeightWithSpacing();
    const ImVec2 entry(popup->Pos.x + 40, popup->Pos.y + ImGui::GetStyle().WindowPadding.y + line * 4.5f);
    clickAt(entry, body);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(settings.width, 1280);
    EXPECT_EQ(settings.height, 720);
    EXPECT_EQ(standard_resolution_index(settings), 4);
}

TEST_F(NvencPanelTest, DraggedCustomWidthStopsAtTheH264Limit) {
    settings.use_custom_resolution = true;
    settings.codec = Codec::h264;
    settings.width = 4000;
    settings.height = 2000;
    ImVec2 field;
    auto body = [&] {
        changes += nvenc_draw_resolution_gui(&settings) ? 1 : 0;
        if (field.x == 0) {
            // The first drag field: just right of the label column.
            field = ImVec2(ImGui::GetWindowPos().x + KavoGuiLabelColumn() + 30,
                           ImGui::GetWindowPos().y + ImGui::GetCursorStartPos().y + ImGui::GetFrameHeight() / 2);
        }
    };
    frame(body);
    moveMouse(field);
    frame(body);
    mouseButton(true);
    frame(body);
    // Drag right by 300 pixels at one pixel per unit: 4300 asked.
    moveMouse(ImVec2(field.x + 150, field.y));
    frame(body);
    moveMouse(ImVec2(field.x + 300, field.y));
    frame(body);
    mouseButton(false);
    frame(body);
    EXPECT_GE(changes, 1);
    EXPECT_EQ(settings.width, 4096);
    EXPECT_EQ(settings.height, 2000);

    // The same size under HEVC keeps 4096 and is not written again.
    settings.codec = Codec::hevc;
    changes = 0;
    frame(body);
    EXPECT_EQ(changes, 0);
}

TEST_F(NvencPanelTest, FixHeightAppearsOnlyWithIntraRefreshAndAnOddHeight) {
    settings.use_custom_resolution = true;
    settings.intra_refresh = true;
    settings.width = 1920;
    settings.height = 1080;
    ImVec2 button;
    auto body = [&] {
        changes += nvenc_draw_resolution_gui(&settings) ? 1 : 0;
    };
    // Locate the button: it is the item drawn right before the check box row.
    frame([&] {
        body();
        button = ImVec2(ImGui::GetWindowPos().x + ImGui::GetStyle().WindowPadding.x + 20,
                        ImGui::GetItemRectMin().y - ImGui::GetFrameHeight() / 2 - ImGui::GetStyle().ItemSpacing.y);
    });
    clickAt(button, body);
    EXPECT_EQ(settings.height, 1088);
    EXPECT_EQ(changes, 1);
    // A multiple of 32 offers no fix; clicking the same place changes nothing.
    clickAt(button, body);
    EXPECT_EQ(settings.height, 1088);
    EXPECT_EQ(changes, 1);
    // Without intra refresh an odd height is left alone.
    settings.intra_refresh = false;
    settings.height = 1070;
    clickAt(button, body);
    EXPECT_EQ(settings.height, 1070);
}

TEST_F(NvencPanelTest, SettingsFollowThePreset) {
    struct Case {
        Config::NvencPreset preset;
        bool intraRefreshIn;
        bool intraRefreshOut;
        bool changed;
    };
    const Case cases[] = {
        {Config::NvencPreset::high_quality, true, false, true},
        {Config::NvencPreset::high_quality, false, false, false},
        {Config::NvencPreset::low_latency_default, true, true, false},
        {Config::NvencPreset::low_latency_high_performance, true, true, false},
    };
    for (const Case& c : cases) {
        settings = Config::VideoEncoderSettings{};
        settings.preset = c.preset;
        settings.intra_refresh = c.intraRefreshIn;
        settings.auto_intra_refresh = true;
        bool changed = false;
        frame([&] { changed = nvenc_draw_codec_gui(&settings, false); });
        EXPECT_EQ(settings.intra_refresh, c.intraRefreshOut) << static_cast<int>(c.preset);
        EXPECT_EQ(changed, c.changed) << static_cast<int>(c.preset);
    }
    // The refresh count stays below the period.
    settings = Config::VideoEncoderSettings{};
    settings.preset = Config::NvencPreset::low_latency_default;
    settings.intra_refresh = true;
    settings.auto_intra_refresh = false;
    settings.intra_refresh_period = 10;
    settings.intra_refresh_count = 29;
    bool changed = false;
    frame([&] { changed = nvenc_draw_encoder_settings_gui(&settings); });
    EXPECT_TRUE(changed);
    EXPECT_EQ(settings.intra_refresh_count, 9);
    // A period beyond what a read of the project takes is held to it.
    settings.intra_refresh_period = 100000;
    frame([&] { nvenc_draw_encoder_settings_gui(&settings); });
    EXPECT_EQ(settings.intra_refresh_period, 65535);
    // Warnings: both with a non-low-latency preset and no intra refresh, none otherwise.
    bool warned = true;
    frame([&] { warned = nvenc_draw_latency_warnings(settings); });
    EXPECT_FALSE(warned);
    settings.preset = Config::NvencPreset::default_;
    frame([&] { warned = nvenc_draw_latency_warnings(settings); });
    EXPECT_TRUE(warned);
}

TEST_F(NvencPanelTest, BitrateRowsFollowTheRateMode) {
    // Constant QP has no bitrate section and a change of nothing is no change.
    settings.rate_control_mode = Config::NvencRateControlMode::const_qp;
    bool changed = true;
    frame([&] { changed = nvenc_draw_bitrate_gui(&settings, {1920, 1080}, false); });
    EXPECT_FALSE(changed);
    settings.rate_control_mode = Config::NvencRateControlMode::vbr;
    frame([&] { changed = nvenc_draw_bitrate_gui(&settings, {1920, 1080}, true); });
    EXPECT_FALSE(changed);
    EXPECT_EQ(settings.max_bitrate, 40000000);
}

} // namespace
} // namespace Kavo
