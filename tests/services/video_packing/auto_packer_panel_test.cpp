// The "Auto Video Packer" panel over a scripted host, in headless Dear ImGui
// frames; its text through ImGui's log.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "auto_packer_script.h"
#include "gui/headless_imgui.h"
#include "services/video_packing/auto_packer_gui.h"
#include "utils/str.h"

namespace Kavo::test {
namespace {

// Each test gets its own headless ImGui context: the optional lets SetUp create it and TearDown
// destroy it, so open nodes set by one test do not carry over into the next.
class AutoPackerPanel : public ::testing::Test {
protected:
    void SetUp() override {
        imgui.emplace(ImVec2(1200, 900));
    }
    void TearDown() override { imgui.reset(); }

    // One frame with the panel and the given video nodes open.
    std::string draw(AutoPacker& packer, const std::vector<i32>& openVideos) {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(800, 800));
        ImGui::Begin("Streamer", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGuiStorage* storage = ImGui::GetStateStorage();
        // Tree nodes keep their open flag in the window's storage under an ID hashed from the ID
        // stack. Writing 1 before the panel is drawn opens the node in this very frame, with no
        // click needed. The labels and the PushID nesting here have to match those in the panel,
        // or the flag lands under an ID that nobody reads.
        storage->SetInt(ImGui::GetID("Auto Video Packer"), 1);
        ImGui::PushID("Auto Video Packer");
        for (i32 id : openVideos) {
            ImGui::PushID(id);
            storage->SetInt(ImGui::GetID(string_format("###video_%d", id).c_str()), 1);
            ImGui::PopID();
        }
        ImGui::PopID();
        ImGui::LogToBuffer();
        draw_auto_packer_gui(packer);
        // The buffer has to be copied before LogFinish, which clears it.
        std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    }
    std::optional<test::HeadlessImGui> imgui;
};

TEST_F(AutoPackerPanel, ShowsSizesAndEachVideo) {
    ScriptedHost host;
    host.addVideo(1, {1920, 1080}, "front");
    host.addVideo(2, {1280, 720});
    host.addVideo(3, {640, 480}, "rear").disabled = true;
    auto packer = AutoPacker::create(&host);
    host.post(kPackerViewportMessage, viewport_message(2560, 1440));
    // Left 0.1 and right 1 - 0.9 = 0.1 keep 0.8 of 1920, which is 1536 pixels; top 0.25 and bottom
    // 0 keep 0.75 of 1080, which is 810.
    host.post(kPackerVideoMessage, video_message(1, 0.1, 0.9, 0.25, 1.0, 0.5));
    host.post(kPackerVideoMessage, video_message(2, 0, 1, 0, 1, 0.2));
    ASSERT_TRUE(packer->update());
    const Vec2i out = *host.requested;
    // The packer picks the scale, so the expected texts below are derived from the placement it
    // wrote instead of from fixed numbers.
    const r32 s = host.placement(0).scale;
    const std::string text = draw(*packer, {1, 2, 3});
    const auto has = [&text](const std::string& s) { return text.find(s) != std::string::npos; };
    EXPECT_TRUE(has(string_format("Current Output Resolution: %dx%d", out.x, out.y))) << text;
    EXPECT_TRUE(has("Max Zirodava Resolution: 3840x2160")) << text;
    EXPECT_TRUE(has("Player Screen Resolution: 2560x1440")) << text;
    // The title and the scaled resolution use the whole 1920x1080 frame, not the cropped 1536x810.
    const i32 sw = static_cast<i32>(std::lround(1920.0 * s));
    const i32 sh = static_cast<i32>(std::lround(1080.0 * s));
    EXPECT_TRUE(has(string_format("front (%dx%d)", sw, sh))) << text;
    EXPECT_TRUE(has("Resolution: 1920x1080")) << text;
    EXPECT_TRUE(has("Screen Occupation: 50.0%")) << text;
    for (const char* line : {"Left:10.0%", "Top:25.0%", "Right:10.0%", "Bottom:0.0%"}) {
        EXPECT_TRUE(has(line)) << line << "\n" << text;
    }
    EXPECT_TRUE(has("Cropped Resolution: 1536x810")) << text;
    EXPECT_TRUE(has(string_format("Scale: %.4f", static_cast<r64>(s)))) << text;
    EXPECT_TRUE(has(string_format("Scaled Resolution: %dx%d", sw, sh))) << text;
    EXPECT_TRUE(has("Video 2 (")) << text;
    EXPECT_TRUE(has("Screen Occupation: 20.0%")) << text;
    // The disabled video is a greyed title only.
    EXPECT_TRUE(has("rear (")) << text;
    // Node 3 was opened by draw as well, so the missing details come from the disabled flag and
    // not from a closed node.
    EXPECT_FALSE(has("Resolution: 640x480")) << text;

    host.nextFrame();
    host.post(kPackerFixedResolutionMessage, fixed_message(1760, 640));
    host.post(kPackerVideoMessage, video_message(2, 0, 1, 0, 1, 0.3));
    ASSERT_TRUE(packer->update());
    EXPECT_NE(draw(*packer, {}).find("Fixed Zirodava Resolution: 1760x640"), std::string::npos);
}

} // namespace
} // namespace Kavo::test
