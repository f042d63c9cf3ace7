// The streamer's panels in the player GUI, in headless Dear ImGui frames with
// scripted input: the output section's size, the camera sync statistics
// (absent while not syncing, reset by their button) and the output panel's
// start button writing the shared run state.
#include "gui/imgui_user.h"
#include "gui_test_support.h"
#include "kavo_zirodava/output_rendering.h"
#include "kavo_zirodava/player_gui_extras.h"
#include "modules/realtime_output/realtime_video_zirodava.h"

namespace Kavo {
namespace {

TEST(PlayerGuiExtras, OutputSizeFallsBackWithoutATexture) {
    const std::pair<Vec2i, Vec2i> cases[] = {
        {{0, 0}, {4096, 2048}},
        {{0, 1080}, {4096, 2048}},
        {{1920, 1080}, {1920, 1080}},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(player_gui_output_size(in), out) << in.x << "x" << in.y;
    }
}

TEST(PlayerGuiExtras, WindowAreaLeavesTheSidebarAndTopBarFree) {
    KavoSetGuiScale(1.0f);
    struct Case {
        Vec2i framebuffer;
        bool besideGui;
        Vec4i area;
    };
    const Case cases[] = {
        {{1920, 1080}, false, {0, 0, 1920, 1080}},
        {{1920, 1080}, true, {400, 0, 1520, 1056}},
        {{300, 20}, true, {400, 0, 1, 1}}, // a window smaller than the GUI
    };
    for (const Case& c : cases) {
        const Vec4i area = window_presentation_area(c.framebuffer, c.besideGui);
        EXPECT_EQ(area, c.area) << c.framebuffer.x << "x" << c.framebuffer.y << " " << c.besideGui;
    }
    KavoSetGuiScale(1.5f);
    EXPECT_EQ(window_presentation_area({1920, 1080}, true), (Vec4i{600, 0, 1320, 1044}));
    KavoSetGuiScale(1.0f);
}

class PlayerGuiExtrasTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        KavoSetGuiScale(1.0f);
        makeContext();
    }
};

TEST_F(PlayerGuiExtrasTest, CameraSyncStatsOnlyWhileSyncingAndResetByTheButton) {
    SyncCounters counters;
    counters.droppedFrames = 3;
    counters.lateFrames = 7;
    bool sync = false;
    ImVec2 header;
    ImVec2 lastItem;
    auto body = [&] {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        header = ImVec2(p.x + 30, p.y + ImGui::GetTextLineHeight() / 2);
        draw_camera_sync_stats(sync, &counters);
        lastItem = test::centre_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    // Not syncing: nothing to open, the counters keep their values.
    frame(body);
    clickAt(header, body);
    clickAt(ImVec2(header.x, header.y + 3 * ImGui::GetFrameHeightWithSpacing()), body);
    EXPECT_EQ(counters.droppedFrames, 3);
    EXPECT_EQ(counters.lateFrames, 7);

    // Syncing: the node opens and its last item is "Reset Stats".
    sync = true;
    frame(body);
    clickAt(header, body);
    frame(body);
    EXPECT_GT(lastItem.y, header.y + ImGui::GetTextLineHeightWithSpacing());
    clickAt(lastItem, body);
    EXPECT_EQ(counters.droppedFrames, 0);
    EXPECT_EQ(counters.lateFrames, 0);
}

TEST_F(PlayerGuiExtrasTest, OutputPanelStartsTheStreamerThroughTheRunState) {
    bool run = false;
    RealtimeStreamerServices services;
    services.runState = &run;
    Config::StreamSettings stream;
    std::unique_ptr<RealtimeVideoZirodava> zirodava = RealtimeVideoZirodava::New::create(services, stream, false);
    ASSERT_NE(zirodava, nullptr);
    EXPECT_NE(zirodava->getGuiLabel(player_gui_output_size({0, 0})).find("Output (4096x2048)"), std::string::npos);

    ImVec2 start;
    auto body = [&] {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // The default settings warn twice (no low-latency preset, no intra
        // refresh); the start button follows.
        start = ImVec2(p.x + 15, p.y + 2 * ImGui::GetTextLineHeightWithSpacing() + ImGui::GetFrameHeight() / 2);
        zirodava->drawGui(stream, {1920, 1080}, {});
    };
    frame(body);
    clickAt(start, body);
    EXPECT_TRUE(run);

    // The whole extras with a closed output section draw without the panel.
    PlayerGuiExtrasState state;
    PlayerGuiExtrasInputs inputs;
    inputs.stream = &stream;
    inputs.zirodava = zirodava.get();
    frame([&] { draw_player_gui_extras(state, inputs); });
}

} // namespace
} // namespace Kavo
