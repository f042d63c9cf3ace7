// The sidebar's com channel and statistics sections in the running program,
// opened with the pointer and read back from what they draw.

#include "operator_fixture.h"

namespace Kavo::test {
namespace {

// The sidebar's "Com Channels" section: opened with the pointer, its
// statistics nodes there, and its "Advanced" settings editing the project's
// com_manager record: "Limit Send Rate" switched off hides "Async Send Rate",
// switched on again shows it.
TEST_F(OperatorTest, ComChannelsSectionShowsStatisticsAndEditsTheProjectsSettings) {
    startProbing();
    const std::string section = "\xEE\x8F\xB8 Com Channels###_com_channels";
    revealItem(section);
    clickItem(section);
    revealItem("Com Channels/Advanced");
    atRender([&] {
        EXPECT_EQ(probed.count("Com Channels/Link"), 1u);
        EXPECT_EQ(probed.count("Com Channels/Message Statistics"), 1u);
        EXPECT_EQ(probed.count("Com Channels/Message Queues"), 1u);
    });
    clickItem("Com Channels/Advanced");
    revealItem("Limit Send Rate");
    bool limited = false;
    atRender([&] {
        limited = engine.getProjectSettings().com_manager.limit_send_rate;
        EXPECT_EQ(probed.count("Async Send Rate"), limited ? 1u : 0u);
        EXPECT_EQ(probed.count("Max Packet Size"), 1u);
        EXPECT_EQ(probed.count("Queue Size"), 1u);
        EXPECT_EQ(probed.count("Max Invalid Packets In A Row"), 1u);
    });
    for (int toggle = 0; toggle < 2; ++toggle) {
        clickItem("Limit Send Rate");
        limited = !limited;
        atRender([&] { probed.clear(); });
        step(2);
        atRender([&] {
            EXPECT_EQ(engine.getProjectSettings().com_manager.limit_send_rate, limited);
            EXPECT_EQ(probed.count("Async Send Rate"), limited ? 1u : 0u);
        });
    }
    stopProbing();
}

// The colours of the vertices Dear ImGui's last frame drew strictly inside
// the rectangle (a line of text: its glyphs). Render thread.
std::vector<ImU32> drawn_colours(std::pair<ImVec2, ImVec2> rect) {
    std::vector<ImU32> colours;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if (v.pos.x > rect.first.x && v.pos.x < rect.second.x && v.pos.y > rect.first.y &&
                v.pos.y < rect.second.y) {
                colours.push_back(v.col);
            }
        }
    }
    return colours;
}

// Every vertex drawn for the line probed under `label` is of colour `want`.
void expect_drawn_in(const std::map<std::string, std::pair<ImVec2, ImVec2>>& probed, const std::string& label,
                     const Vec4& want, const char* what) {
    const auto at = probed.find(label);
    ASSERT_NE(at, probed.end()) << label << " not drawn";
    const std::vector<ImU32> drawn = drawn_colours(at->second);
    ASSERT_FALSE(drawn.empty()) << label;
    const ImU32 packed = ImGui::ColorConvertFloat4ToU32(ImVec4(want.x, want.y, want.z, want.w));
    const auto other = std::count_if(drawn.begin(), drawn.end(), [&](ImU32 c) { return c != packed; });
    EXPECT_EQ(other, 0) << label << " is not drawn in " << what << ": " << other << " of " << drawn.size()
                        << " vertices in another colour (the first " << std::hex << drawn.front() << ")";
}

// The sidebar's "Statistics" section holds the frame statistics panel: a
// line with the frame rate of each video input in the text colour, greyed
// "no frames transferred" for an input without pictures, a file's position,
// the performance metrics with the frame time graph, and the frame time
// monitor, whose switch edits the program's settings and whose overrun
// count is red.
TEST_F(OperatorTest, StatisticsSectionShowsTheInputsRateTheFrameTimeGraphAndTheMonitor) {
    addSelectedTestPictureVideo();
    // A video whose input clones a stream that does not exist (never a
    // picture), and a file playing.
    const std::string clip = path("red.avi");
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x64:r=10:d=5 -c:v mjpeg "
                           "-pix_fmt yuvj420p -y " + clip).c_str()),
              0);
    for (const char* name : {"waiting", "clip"}) {
        Config::EntitySettings video;
        video.uuid = generate_uuid();
        video.id = name;
        video.type = Config::EntityType::panorama_video;
        video.typeData.panorama_video.pv.type = Config::PanoramaVideoType::flat_video_config;
        const bool file = std::string(name) == "clip";
        using Kind = Config::PanoramaVideoStreamCaptureVideoType;
        Config::PanoramaVideoStream stream = input_of(file ? Kind::ffmpeg : Kind::clone, 64, 64);
        stream.typeData.video.capture.implData.clone.clone_stream = uuid_to_string(generate_uuid());
        stream.typeData.video.capture.implData.ffmpeg.file = clip;
        stream.typeData.video.capture.implData.ffmpeg.live = false;
        video.typeData.panorama_video.pv.streams.push_back(stream);
        atRender([&] { activeScene()->addEntityFromSettings("", video); });
    }
    atRender([&] { activeScene()->setSelectedEntity(nullptr); }); // the section nearer the top
    startProbing();
    const std::string section = "\xEF\x82\x80Statistics###_statistics";
    revealItem(section);
    clickItem(section);
    revealItem("Statistics/Performance Metrics");
    // The file's position shows once it plays (a bound on frames far above
    // what its start takes).
    bool playing = false;
    for (int frame = 0; frame < 3000 && !playing; ++frame) {
        step();
        atRender([&] {
            for (const auto& [label, rect] : probed) {
                playing = playing || (label.rfind("Statistics/clip", 0) == 0 && label.size() > 9 &&
                                      label.compare(label.size() - 9, 9, " position") == 0);
            }
        });
    }
    EXPECT_TRUE(playing) << "no position line for the file";
    atRender([&] {
        std::string rateLine;
        std::string waitingLine;
        for (const auto& [label, rect] : probed) {
            if (label.rfind("Statistics/", 0) == 0 && label.find("picture") != std::string::npos &&
                label.size() > 4 && label.compare(label.size() - 4, 4, " fps") == 0) {
                rateLine = label;
            }
            if (label.rfind("Statistics/waiting", 0) == 0) {
                waitingLine = label;
            }
        }
        ASSERT_FALSE(rateLine.empty()) << "no frame rate line for the input";
        expect_drawn_in(probed, rateLine, color_text(), "the text colour");
        ASSERT_FALSE(waitingLine.empty()) << "no line for the input without pictures";
        EXPECT_EQ(waitingLine.find(" fps"), std::string::npos) << waitingLine;
        expect_drawn_in(probed, waitingLine, color_grey(), "grey");
    });
    clickItem("Statistics/Performance Metrics");
    revealItem("Statistics/Frame Time Graph");
    atRender([&] {
        const auto graph = probed.find("Statistics/Frame Time Graph");
        ASSERT_NE(graph, probed.end()) << "no frame time graph";
        // One column per stored frame.
        EXPECT_FLOAT_EQ(graph->second.second.x - graph->second.first.x,
                        static_cast<r32>(engine.getStatistics()->getCapacity()));
        EXPECT_EQ(probed.count("Statistics/Frame time monitoring"), 1u);
        EXPECT_FALSE(engine.getSettings().statistics.frame_time_monitor);
    });
    clickItem("Statistics/Frame time monitoring");
    revealItem("Active");
    clickItem("Active");
    atRender([&] {
        EXPECT_TRUE(engine.getSettings().statistics.frame_time_monitor);
        // Every frame overruns a threshold of 0 ms.
        engine.getSettings().statistics.frame_time_monitor_threshold_ms = 0.0f;
    });
    step(2);
    atRender([&] { engine.getSettings().statistics.frame_time_monitor = false; });
    revealItem("Statistics/Overrun count");
    atRender([&] {
        EXPECT_GT(engine.getStatistics()->getOverrunCount(), 0);
        expect_drawn_in(probed, "Statistics/Overrun count", color_red(), "red");
    });
    stopProbing();
}

} // namespace
} // namespace Kavo::test
