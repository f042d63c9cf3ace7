// The property panels of the picture, composition, remote stitched video and
// configurator kinds in headless Dear ImGui frames: every panel keeps the
// widget stacks balanced with all its optional rows shown, and drawing alone
// changes no setting.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "entity/remote_stitched_video.h"
#include "entity/video_composition.h"
#include "entity/virtual_camera.h"
#include "entity/zirodava_configurator.h"
#include "gui/imgui_user.h"
#include "gui_test_support.h"
#include "scene/scene_test_support.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

class EntityPanels : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        // The entities' captures belong to the render thread.
        set_thread_info("Kavo Render", thread_role_render);
        KavoSetGuiScale(1.0f);
        makeContext();
    }
    // Draws the panel for a few frames; the widget stacks must end balanced.
    void draw(Entity& entity) {
        GuiParameters gui;
        for (int i = 0; i < 3; ++i) {
            frame([&] {
                entity.doDrawGuiProperties(&gui);
                EXPECT_EQ(ImGui::GetCurrentWindowRead()->IDStack.Size, 1) << entity.getTypeName();
            });
        }
    }
    SceneTest::TestHost host;
};

TEST_F(EntityPanels, VirtualCameraPanelWithEveryOptionalRow) {
    Config::EntitySettings record = SceneTest::make_record("camera", Config::EntityType::virtual_camera);
    Config::VirtualCameraSettings& s = record.typeData.virtual_camera;
    s.circular_crop = 0.75f; // with a pose: the older rows (position, rotation, crop, screen, no border)
    s.camera_position = Vec3{1, 2, 3};
    s.orthographic_projection = true;
    s.share_via_spout = true;
    VirtualCamera camera(&host, &record, VirtualCameraServices{});
    camera.setDrawCameraModel(true);
    draw(camera);
    EXPECT_EQ(s.camera_rotation.kind, 2) << "the rotation editor shows Euler degrees";
    s.circular_crop = 1.0f; // the border rows instead of the warning
    s.border.active = true;
    s.only_render_entities.push_back(generate_uuid());
    draw(camera);
}

TEST_F(EntityPanels, CompositionRemoteStitchedVideoAndConfiguratorPanels) {
    Config::EntitySettings composition = SceneTest::make_record("composition", Config::EntityType::video_composition);
    composition.typeData.video_composition.sources.resize(3);
    VideoComposition videoComposition(&host, &composition, TextureFormat::RGBA);
    draw(videoComposition);
    EXPECT_EQ(composition.typeData.video_composition.sources.size(), 3u) << "drawing alone changes nothing";

    Config::EntitySettings remote = SceneTest::make_record("remote", Config::EntityType::remote_stitched_video);
    RemoteStitchedVideo remoteStitched(&host, &remote, RemoteStitchedVideoServices{});
    draw(remoteStitched);

    Config::EntitySettings configurator =
        SceneTest::make_record("configurator", Config::EntityType::zirodava_configurator);
    configurator.typeData.zirodava_configurator.override_bitrate_mbps = 2.5f;
    ZirodavaConfigurator zirodavaConfigurator(&host, &configurator, ZirodavaConfiguratorServices{});
    draw(zirodavaConfigurator);
    ASSERT_TRUE(configurator.typeData.zirodava_configurator.override_bitrate_mbps.has_value());
    EXPECT_EQ(*configurator.typeData.zirodava_configurator.override_bitrate_mbps, 2.5f);
}

} // namespace
} // namespace Kavo
