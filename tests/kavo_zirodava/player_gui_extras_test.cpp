// The streamer's panels in the player GUI, in headless Dear ImGui frames with
// scripted input: the output section's size, the camera sync statistics
// (absent while not syncing, reset by their button), the output panel's
// start button writing the shared run state, the links panel of a real
// network manager in the "Network" section, the audio sub-section and the
// bandwidth regulator's panel (presets, mode switch).
#include <optional>

#include "audio/audio_system.h"
#include "modules/realtime_audio/realtime_audio_link.h"
#include "gui/imgui_user.h"
#include "gui_test_support.h"
#include "modules/bandwidth_control/zirodava_bandwidth_control.h"
#include "network/links_panel.h"
#include "network/network_manager_service.h"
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
    // A stopped streamer on `stream` whose run state is `run`.
    std::unique_ptr<RealtimeVideoZirodava> makeStreamer() {
        RealtimeStreamerServices services;
        services.runState = &run;
        return RealtimeVideoZirodava::New::create(services, stream, false);
    }
    bool run = false;
    Config::StreamSettings stream;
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
    std::unique_ptr<RealtimeVideoZirodava> zirodava = makeStreamer();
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

// Opens the section or tree node of that label in the next frame, as a click
// would leave it.
void open_section(const char* label) {
    ImGui::PushID(label);
    ImGui::GetStateStorage()->SetInt(ImGui::GetID(label), 1);
    ImGui::PopID();
}

TEST_F(PlayerGuiExtrasTest, NetworkSectionEditsTheLinksAndTheOutputSectionHoldsTheAudioPanel) {
    NetworkManager::Options options;
    options.projectPath = [] { return std::string(); };
    std::optional<NetworkManager> network;
    network.emplace(NetworkManager::create(options));
    ASSERT_TRUE(network->isValid());
    LinksPanelData linksPanel;

    std::unique_ptr<RealtimeVideoZirodava> zirodava = makeStreamer();
    ASSERT_NE(zirodava, nullptr);
    // An audio system that never connected: the link neither sends nor receives.
    AudioSystem audioSystem = AudioSystem::create();
    RealtimeAudioLink audio =
        RealtimeAudioLink::create({audioSystem.getThreadedApi(), nullptr, nullptr}, false,
                                  stream.typeData.realtime_nvenc_gstreamer.audio_zirodava_settings,
                                  RealtimeAudioLinkMode::network);

    PlayerGuiExtrasState state;
    PlayerGuiExtrasInputs inputs;
    inputs.stream = &stream;
    inputs.zirodava = zirodava.get();
    inputs.network = &*network;
    inputs.linksPanel = &linksPanel;
    inputs.audioLabel = audio.getGuiLabel(false);
    i32 audioDraws = 0;
    inputs.audioPanel = [&] {
        ++audioDraws;
        audio.drawGui(stream.typeData.realtime_nvenc_gstreamer.audio_zirodava_settings);
    };
    EXPECT_EQ(inputs.audioLabel, "Audio###_audio_streaming");

    const std::string networkLabel = "\xEF\x80\x92Network";
    ImVec2 addLink;
    auto body = [&] {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        addLink = ImVec2(p.x + ImGui::GetStyle().IndentSpacing + 8.0f,
                         p.y + ImGui::GetFrameHeightWithSpacing() + ImGui::GetFrameHeight() / 2);
        draw_player_gui_extras(state, inputs);
    };
    // Closed sections: neither the links panel nor the audio panel.
    frame(body);
    EXPECT_EQ(audioDraws, 0);

    // The output section and its audio node open: the audio panel is drawn.
    const std::string outputLabel = zirodava->getGuiLabel(player_gui_output_size({0, 0}));
    frame([&] {
        open_section(outputLabel.c_str());
        ImGui::GetStateStorage()->SetInt(ImGui::GetID(inputs.audioLabel.c_str()), 1);
        body();
    });
    EXPECT_EQ(audioDraws, 1);

    // The network section open: its first control is the panel's "Add Link".
    auto openNetwork = [&] {
        open_section(networkLabel.c_str());
        body();
    };
    std::vector<Config::LinkSettings>& links = stream.typeData.realtime_nvenc_gstreamer.net_settings.links;
    const size_t before = links.size(); // the streamer's panel may have added its default link
    frame(openNetwork);
    clickAt(addLink, openNetwork);
    ASSERT_EQ(links.size(), before + 1);
    EXPECT_EQ(links.back().mode, Config::LinkMode::sender);
}

TEST_F(PlayerGuiExtrasTest, BandwidthControlHeaderHoldsTheRegulatorPanelThenTheLinkStatistics) {
    std::unique_ptr<RealtimeVideoZirodava> zirodava = makeStreamer();
    ASSERT_NE(zirodava, nullptr);
    RegulatorInputs regulator;
    regulator[0].active = true;

    PlayerGuiExtrasState state;
    PlayerGuiExtrasInputs inputs;
    inputs.stream = &stream;
    inputs.zirodava = zirodava.get();
    inputs.regulatorInputs = &regulator;
    inputs.bandwidthPanel = [] { ImGui::TextUnformatted("regulator panel"); };
    const std::string outputLabel = zirodava->getGuiLabel(player_gui_output_size({0, 0}));
    // The output section and the bandwidth header open, every node in them opened by the log.
    auto shown = [&] {
        return frameText(
            [&] {
                open_section(outputLabel.c_str());
                ImGui::GetStateStorage()->SetInt(ImGui::GetID("###_bandwidth_control"), 1);
                draw_player_gui_extras(state, inputs);
            },
            8);
    };
    stream.bandwidth_control.enable = false;
    std::string text = shown();
    ASSERT_NE(text.find("Bandwidth Control (Disabled)"), std::string::npos) << text;
    EXPECT_NE(text.find("regulator panel"), std::string::npos) << text;
    EXPECT_EQ(text.find("Link Stats"), std::string::npos) << text;

    stream.bandwidth_control.enable = true;
    text = shown();
    const size_t header = text.find("Bandwidth Control (Enabled)");
    ASSERT_NE(header, std::string::npos) << text;
    EXPECT_LT(header, text.find("regulator panel")) << text;
    EXPECT_LT(text.find("regulator panel"), text.find("Link Stats")) << text;
    EXPECT_NE(text.find("Link Stats"), std::string::npos) << text;
}

TEST_F(PlayerGuiExtrasTest, BandwidthPanelAppliesAPresetToEveryLevelAndTheModeSwitchResetsTheMode) {
    NetworkManager::Options options;
    options.projectPath = [] { return std::string(); };
    std::optional<NetworkManager> network;
    network.emplace(NetworkManager::create(options));
    ASSERT_TRUE(network->isValid());
    i32 mode = QualityModeLow;
    std::unique_ptr<ZirodavaBandwidthControl> control =
        ZirodavaBandwidthControl::New::create(&network->getThreadedApi(), &mode);
    ASSERT_NE(control, nullptr);
    Config::ZirodavaBandwidthControlSettings settings;
    settings.medium.bytes_in_flight_pid.target = 0.3f; // targets are kept
    settings.enable_auto_mode_switch = false;

    ImVec2 choose;
    ImVec2 autoSwitch;
    auto body = [&] {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const r32 row = ImGui::GetFrameHeightWithSpacing();
        choose = ImVec2(p.x + KavoGuiScale(140) + 20, p.y + row + ImGui::GetFrameHeight() / 2);
        autoSwitch = ImVec2(p.x + 8, p.y + 2 * row + ImGui::GetFrameHeight() / 2);
        control->drawGui(settings);
    };
    frame(body);
    clickAt(choose, body); // the popup opens where the pointer is
    const ImVec2 experimental(choose.x + 20, choose.y + ImGui::GetStyle().WindowPadding.y +
                                                 ImGui::GetTextLineHeightWithSpacing() +
                                                 ImGui::GetTextLineHeight() / 2);
    clickAt(experimental, body);
    for (const Config::ZirodavaBandwidthControlTuningSettings* level : {&settings.high, &settings.medium, &settings.low}) {
        EXPECT_FLOAT_EQ(level->bytes_in_flight_pid.pid_p, 100.0f);
        EXPECT_FLOAT_EQ(level->bytes_in_flight_pid.pid_i, 30.0f);
        EXPECT_FLOAT_EQ(level->bytes_in_flight_pid.pid_d, 25.0f);
        EXPECT_FLOAT_EQ(level->bandwidth_factor_pid.pid_p, 0.0005f);
    }
    EXPECT_FLOAT_EQ(settings.medium.bytes_in_flight_pid.target, 0.3f);
    EXPECT_FLOAT_EQ(settings.bytes_in_flight_pid_i_asymmetric_factor, 5.0f);

    EXPECT_EQ(mode, QualityModeLow);
    clickAt(autoSwitch, body);
    EXPECT_TRUE(settings.enable_auto_mode_switch);
    EXPECT_EQ(mode, QualityModeHigh) << "switching the automatic mode on starts from High";
}

} // namespace
} // namespace Kavo
