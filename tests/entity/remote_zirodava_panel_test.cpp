// The remote streamer's properties panel in headless Dear ImGui frames, live
// and replaying, with its statistics, links and video sections open: the
// widget stacks stay balanced and drawing alone changes no link.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "entity/remote_zirodava.h"
#include "entity_panel_fixture.h"
#include "network/loopback_receiver.h"
#include "scene/scene_test_support.h"

namespace Kavo {
namespace {

// The entity's services belong to the render thread.
class RemoteStreamerPanel : public test::EntityPanelFixture {};

TEST_F(RemoteStreamerPanel, DrawsEverySectionLiveAndReplaying) {
    onRenderThread([&] {
        for (const bool playback : {false, true}) {
            SCOPED_TRACE(playback ? "playback" : "live");
            Config::EntitySettings record = SceneTest::make_record("remote", Config::EntityType::remote_zirodava);
            Config::RemoteZirodavaSettings& rz = record.typeData.remote_zirodava;
            for (u16 port : {47001, 47002, 47003, 47004}) {
                rz.net_settings.links.push_back(test::loopback_receiver_link(port));
            }
            if (playback) {
                rz.recording_path = "/nonexistent/kavo_remote.qraw"; // the readers end with a message
            }
            RemoteZirodava remote(&host, &record);
            // No update runs: no link is made, nothing binds.
            GuiParameters gui;
            for (int i = 0; i < 3; ++i) {
                frame([&] {
                    ImGuiStorage* storage = ImGui::GetStateStorage();
                    storage->SetInt(ImGui::GetID("Zirodava Stats"), 1);
                    storage->SetInt(ImGui::GetID("###_network"), 1);
                    storage->SetInt(ImGui::GetID("###_video"), 1);
                    remote.doDrawGuiProperties(&gui);
                    EXPECT_EQ(ImGui::GetCurrentWindowRead()->IDStack.Size, 1);
                });
            }
            ASSERT_EQ(rz.net_settings.links.size(), 4u) << "drawing alone changes no link";
            EXPECT_EQ(rz.net_settings.links[3].receive_port, 47004);
            EXPECT_FALSE(remote.getPreviewTexture().isValid()) << "no capture: nothing to preview";
        }
    });
}

} // namespace
} // namespace Kavo
