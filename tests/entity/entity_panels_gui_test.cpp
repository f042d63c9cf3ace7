// The property panels of the picture, composition, remote stitched video and
// configurator kinds in headless Dear ImGui frames: every panel keeps the
// widget stacks balanced with all its optional rows shown, and drawing alone
// changes no setting. The "Only render" section that the picture cameras
// share, driven by clicks.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "entity/only_render_gui.h"
#include "entity/remote_stitched_video.h"
#include "entity/video_composition.h"
#include "entity/virtual_camera.h"
#include "entity/zirodava_configurator.h"
#include "entity_panel_fixture.h"
#include "modules/video_capture/video_capture_virtual_camera.h"
#include "scene/scene_test_support.h"

namespace Kavo {
namespace {

class EntityPanels : public test::EntityPanelFixture {
protected:
    // Draws the panel for a few frames; the widget stacks must end balanced.
    void draw(Entity& entity) {
        GuiParameters gui;
        // One parameters object serves all three frames, so a panel also runs on whatever its
        // earlier frames left in it and in the ImGui state.
        for (int i = 0; i < 3; ++i) {
            frame([&] {
                entity.doDrawGuiProperties(&gui);
                // Begin leaves the window's own ID as the single entry on the stack, so a size of
                // 1 means every ID the panel pushed was popped. The check has to run inside the
                // frame, while that window is still the current one.
                EXPECT_EQ(ImGui::GetCurrentWindowRead()->IDStack.Size, 1) << entity.getTypeName();
            });
        }
    }
};

TEST_F(EntityPanels, VirtualCameraPanelWithEveryOptionalRow) {
    onRenderThread([&] {
        Config::EntitySettings record = SceneTest::make_record("camera", Config::EntityType::virtual_camera);
        // A reference into the record the camera was given, so the changes made after the first
        // draw reach the same camera without building it again.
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
        // A fresh id gives the list one entry to draw that names none of the entities made in this
        // test.
        s.only_render_entities.push_back(generate_uuid());
        draw(camera);
    });
}

TEST_F(EntityPanels, CompositionRemoteStitchedVideoAndConfiguratorPanels) {
    onRenderThread([&] {
        Config::EntitySettings composition =
            SceneTest::make_record("composition", Config::EntityType::video_composition);
        // Three default sources, so the panel has to draw its rows for several sources and keep
        // their IDs balanced.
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
        // Guards the dereference below. A failing ASSERT returns from the lambda only, not from
        // the test.
        ASSERT_TRUE(configurator.typeData.zirodava_configurator.override_bitrate_mbps.has_value());
        EXPECT_EQ(*configurator.typeData.zirodava_configurator.override_bitrate_mbps, 2.5f);
    });
}

TEST(OnlyRenderSection, OffersNeitherPlainEntitiesNorPictureCamerasNorListedOnes) {
    SceneTest::TestHost host;
    struct Case {
        const char* name;
        Config::EntityType type;
        bool offered;
    };
    const Case cases[] = {
        {"plain", Config::EntityType::entity, false},
        {"camera", Config::EntityType::virtual_camera, false},
        {"cube", Config::EntityType::cubemap, false},
        {"map", Config::EntityType::persistence_map, false},
        {"text", Config::EntityType::text, true},
        {"picture", Config::EntityType::image, true},
    };
    std::vector<Config::EntitySettings> records;
    // Each entity keeps the address of records.back(), so the vector must not reallocate while the
    // loop fills it.
    records.reserve(std::size(cases));
    std::vector<std::unique_ptr<Entity>> entities;
    for (const Case& c : cases) {
        records.push_back(SceneTest::make_record(c.name, c.type));
        entities.push_back(std::make_unique<Entity>(&host, &records.back()));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(is_only_render_candidate(entities[i].get(), {}), cases[i].offered) << cases[i].name;
    }
    EXPECT_FALSE(is_only_render_candidate(entities[4].get(), {entities[4]->getUuid()})) << "listed already";
    // Another entity's id in the list does not rule this one out; only its own does, as the check
    // before shows.
    EXPECT_TRUE(is_only_render_candidate(entities[4].get(), {entities[5]->getUuid()}));
    EXPECT_FALSE(is_only_render_candidate(nullptr, {}));
}

// Clicks the section at positions computed from its layout: body() notes where the section starts
// and how high a row is, and the click helpers turn a row number into a point. Row 0 is the tree
// label, row 1 the add button, and list entry i is row i + 2. A frame must therefore have been
// drawn before a click is aimed.
class OnlyRenderPanel : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        KavoSetGuiScale(1.0f);
        makeContext();
        records.reserve(3);
        for (const char* name : {"first", "second", "third"}) {
            records.push_back(SceneTest::make_record(name, Config::EntityType::text));
        }
        // A second loop, so that entities take their addresses only once all records are in place.
        for (Config::EntitySettings& r : records) {
            entities.push_back(std::make_unique<Entity>(&host, &r));
        }
        // Open the tree node: its label is the first row.
        frame([&] { body(); });
        clickAt(ImVec2(top.x + 40, rowCentre(0)), [&] { body(); });
        // A fatal failure in SetUp keeps the test body from running, so no test clicks on rows of
        // a closed section.
        ASSERT_TRUE(open) << "the section opens on a click on its label";
    }
    void body() {
        // Taken before the section is drawn, while the cursor is still at its first row.
        top = ImGui::GetCursorScreenPos();
        rowHeight = ImGui::GetFrameHeightWithSpacing();
        draw_only_render_gui(host.getEntityRegister(), &selected, &list);
        // ImGui keeps a tree node's open state in the window storage under the node's ID. GetID is
        // called at the ID level the section is drawn at, so the keys match; 0 is the answer for a
        // node never opened.
        open = ImGui::GetStateStorage()->GetInt(ImGui::GetID("Only render"), 0) != 0;
    }
    // The spacing counts between rows but not in the half height. With a frame height of 20 and a
    // spacing of 4, row 2 has its centre 2 x 24 + 10 = 58 pixels below top.
    r32 rowCentre(i32 row) const { return top.y + rowHeight * static_cast<r32>(row) + ImGui::GetFrameHeight() / 2; }
    // Button of list row i at `fromRight` pixels from the content's right edge.
    void clickRowButton(size_t i, r32 fromRight) {
        const r32 right = 760.0f - ImGui::GetStyle().WindowPadding.x;
        // With a window padding of 8, an offset of 111 gives x = 760 - 8 - 111 + 6 = 647.
        clickAt(ImVec2(right - fromRight + 6, rowCentre(static_cast<i32>(i) + 2)), [&] { body(); });
    }
    Uuid uuidOf(size_t i) { return entities[i]->getUuid(); }

    SceneTest::TestHost host;
    std::vector<Config::EntitySettings> records; // reserved: entities point into it
    // Declared after the records and so destroyed before them, which keeps the entities' record
    // pointers valid to the end.
    std::vector<std::unique_ptr<Entity>> entities;
    Uuid selected;
    std::vector<Uuid> list;
    ImVec2 top;
    r32 rowHeight = 0;
    bool open = false;
};

TEST_F(OnlyRenderPanel, AddEntityNeedsASelectionAndClearsIt) {
    // One point serves both clicks, because list entries appear below the button and do not move
    // it.
    const ImVec2 add(top.x + 30, rowCentre(1));
    clickAt(add, [&] { body(); });
    EXPECT_TRUE(list.empty()) << "nothing selected: the button does nothing";

    selected = uuidOf(1);
    clickAt(add, [&] { body(); });
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], uuidOf(1));
    EXPECT_TRUE(selected.isNil()) << "the selection is reset after adding";
}

TEST_F(OnlyRenderPanel, ArrowsReorderWithinTheListAndDeleteRemovesTheRow) {
    // The buttons are told apart by offset alone: 111 is up, 81 is down and 51 is delete. The
    // first two clicks have no neighbour to swap with and must leave the order alone.
    list = {uuidOf(0), uuidOf(1), uuidOf(2)};
    clickRowButton(0, 111.0f); // up on the first row
    EXPECT_EQ(list, (std::vector<Uuid>{uuidOf(0), uuidOf(1), uuidOf(2)}));
    clickRowButton(2, 81.0f); // down on the last row
    EXPECT_EQ(list, (std::vector<Uuid>{uuidOf(0), uuidOf(1), uuidOf(2)}));
    // From here each click starts from the order the one before it left: {0,1,2} becomes {1,0,2},
    // then {1,2,0}, and deleting the middle row gives {1,0}.
    clickRowButton(0, 81.0f); // down on the first row
    EXPECT_EQ(list, (std::vector<Uuid>{uuidOf(1), uuidOf(0), uuidOf(2)}));
    clickRowButton(2, 111.0f); // up on the last row
    EXPECT_EQ(list, (std::vector<Uuid>{uuidOf(1), uuidOf(2), uuidOf(0)}));
    clickRowButton(1, 51.0f); // delete the middle row
    EXPECT_EQ(list, (std::vector<Uuid>{uuidOf(1), uuidOf(0)}));
}

} // namespace
} // namespace Kavo
