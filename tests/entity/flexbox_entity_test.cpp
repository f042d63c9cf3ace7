// The flexbox and flexbox group entities: placement of a cell in front of the
// first-person camera (the worked example: fov 90 degrees in a 1600 x 900
// view), gathering items from the tree, laying out again only on a change,
// the per-frame messages, and trees past 255 items and crops of 1 or more.
#include <gtest/gtest.h>

#include <map>

#include "entity/entity_factory.h"
#include "entity/flexbox.h"
#include "scene/scene_test_support.h"

namespace Kavo {
namespace {

using SceneTest::make_record;

using FlexVideo = SceneTest::FlatVideoEntity;

// Lets a test choose the view size and keeps the messages of each entity, so that both can be
// changed or checked between frames.
struct FlexHost : SceneTest::TestHost {
    Vec2i view{1600, 900};
    // Keys are ordered by their low halves, then by the high ones, so two ids share an entry only
    // when both halves agree. The comparator's type is a function pointer, so it has to be given
    // here; a default one would be null.
    std::map<Uuid, std::vector<std::string>, bool (*)(const Uuid&, const Uuid&)> messages{
        [](const Uuid& a, const Uuid& b) { return a.low() < b.low() || (a.low() == b.low() && a.high() < b.high()); }};
    Vec2i getViewSize() override { return view; }
    void addEntityMessage(const Uuid& entity, bool error, const std::string& text) override {
        // The prefix tells errors from warnings. Messages add up until FlexboxFixture::frame
        // clears them.
        messages[entity].push_back((error ? "E:" : "W:") + text);
    }
};

Config::EntitySettings flat_video(const std::string& name, Vec2i texture) {
    return SceneTest::make_flat_video_record(name, texture);
}

// A reference into the record, so a test can change an entity's settings in place between two
// frames.
Config::FlexboxData& data_of(Config::EntitySettings& s) {
    return s.typeData.panorama_video.pv.typeData.flat_video_config.flexbox_data;
}

// Holds one scene with a flexbox in it. Tests change the records through child or flexRecord, call
// frame, and read the results back from the records and the Flexbox.
struct FlexboxFixture : ::testing::Test {
    FlexHost host;
    Config::EntitySettings* flexRecord = nullptr;

    void SetUp() override {
        // Kind registrations outlive a single test, which is why TearDown replaces each with an
        // empty factory. The kinds have to be known before build loads any entities.
        register_entity_kind(Config::EntityType::panorama_video, [](SceneHost* h, Config::EntitySettings* s) {
            return std::make_unique<FlexVideo>(h, s);
        });
        register_flexbox_entity_kinds();
        host.manager.init(&host);
        // On by default, so the mouse look warning appears only in the test that turns this off.
        host.inhibitMouseLook = true;
    }
    void TearDown() override {
        register_entity_kind(Config::EntityType::panorama_video, {});
        register_entity_kind(Config::EntityType::flexbox, {});
        register_entity_kind(Config::EntityType::flexbox_group, {});
    }
    // Adds a flexbox with these children to the first scene and returns its entity, or null if the
    // kind gave something else. The scene's tree owns the entity.
    Flexbox* build(std::vector<Config::EntitySettings> children) {
        auto& root = host.project.scene_manager.scenes[0].root_entity;
        Config::EntitySettings flex = make_record("flex", Config::EntityType::flexbox);
        flex.children = std::move(children);
        root.children.push_back(std::move(flex));
        // Entities are created with pointers to their records, so the record is put in its final
        // place first. The registry is rebuilt afterwards to include what was loaded.
        host.manager.getScenes()[0]->loadEntities(&root);
        host.reg.rebuild(host.manager);
        // Points into root.children, so it may dangle once a test adds siblings there. Tests that
        // do so go on with root.children[i].
        flexRecord = &root.children.back();
        auto* f = dynamic_cast<Flexbox*>(host.manager.getScenes()[0]->getRootEntity()->getChildren().back().get());
        if (f != nullptr) {
            // At 90 degrees half the view's width equals the distance to the camera, which keeps
            // the expected numbers simple.
            f->setFieldOfView(90.0f);
        }
        return f;
    }
    Config::EntitySettings& child(size_t i) { return flexRecord->children[i]; }
    // Messages are cleared before the update, so afterwards the map holds just those of this one
    // frame.
    void frame() {
        host.messages.clear();
        host.manager.update(nullptr, nullptr, 0);
    }
};

// At distance 5 and 90 degrees the view is 10 units wide, so 1600 pixels make 160 pixels a unit
// and 900 pixels are 5.625 units high. The scale is half the height, 2.8125. The left half has its
// centre at pixel 400, which is (400 - 800) / 160 = -2.5.
TEST(FlexboxPlacement, CellsInFrontOfTheCamera) {
    struct Case {
        const char* what;
        FlexboxLayoutEntry entry;
        Vec3 position;
        Vec3 scale;
        r32 preRotationZ;
    };
    // The content has the cell's own size, so in the plain cases the aspects agree and only the
    // cell decides the placement.
    auto cell = [](i32 x, i32 y, i32 w, i32 h) {
        FlexboxLayoutEntry e;
        e.is_video = 1;
        e.x = x;
        e.y = y;
        e.w = w;
        e.h = h;
        e.content_size = {w, h};
        return e;
    };
    // Mirroring shows as a negative x scale and leaves the position alone.
    FlexboxLayoutEntry mirrored = cell(0, 0, 1600, 900);
    mirrored.data.mirror = true;
    FlexboxLayoutEntry cropped = cell(0, 0, 1600, 900);
    // Half of the height is cut away, so the scale doubles to 2.8125 / 0.5 = 5.625 and the
    // remaining half fills the cell.
    cropped.crop = {0.0f, 0.5f};
    FlexboxLayoutEntry turned = cell(0, 0, 800, 900);
    turned.data.rot = Config::RotationSetting::ninety;
    // The size as seen after the turn. The video's own height then lies across the view: 5.625 x
    // 900 / 1600 is about 3.164 units, and half of that is the expected scale.
    turned.content_size = {900, 1600};
    FlexboxLayoutEntry packedAndOwn = cell(0, 0, 1600, 900);
    // The two turns add up: 270 + 180 = 450, one quarter past a full circle, so the result is the
    // same 270 as for the single quarter turn. The content is 16:9 here, which makes the scale
    // 2.8125 x 16 / 9 = 5.
    packedAndOwn.packed_rotation = 3;
    packedAndOwn.data.rot = Config::RotationSetting::hundred_eighty;
    const Case cases[] = {
        {"whole view", cell(0, 0, 1600, 900), {0, 0, -5}, {2.8125f, 2.8125f, 2.8125f}, 0},
        {"left half", cell(0, 0, 800, 900), {-2.5f, 0, -5}, {2.8125f, 2.8125f, 2.8125f}, 0},
        {"top right quarter", cell(800, 0, 800, 450), {2.5f, 1.40625f, -5}, {1.40625f, 1.40625f, 1.40625f}, 0},
        {"mirrored", mirrored, {0, 0, -5}, {-2.8125f, 2.8125f, 2.8125f}, 0},
        {"half cropped away", cropped, {0, 0, -5}, {5.625f, 5.625f, 5.625f}, 0},
        // A quarter turn scales by the content's aspect and turns 270 degrees.
        {"turned 90", turned, {-2.5f, 0, -5}, {2.8125f * 0.5625f, 2.8125f * 0.5625f, 2.8125f * 0.5625f}, 270},
        {"packed 270 and own 180", packedAndOwn, {0, 0, -5}, {2.8125f * 16 / 9, 2.8125f * 16 / 9, 2.8125f * 16 / 9},
         270},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so no value is left over from the case before. Its 1 x 1
        // texture plays no part in the expected numbers, which follow the entry's content_size.
        Config::EntitySettings video = flat_video("v", {1, 1});
        apply_flexbox_placement(90.0f, {1600, 900}, c.entry, &video);
        EXPECT_NEAR(video.position.x, c.position.x, 1e-4f) << c.what;
        EXPECT_NEAR(video.position.y, c.position.y, 1e-4f) << c.what;
        EXPECT_NEAR(video.position.z, c.position.z, 1e-4f) << c.what;
        EXPECT_NEAR(video.scale.x, c.scale.x, 1e-4f) << c.what;
        EXPECT_NEAR(video.scale.y, c.scale.y, 1e-4f) << c.what;
        EXPECT_NEAR(video.scale.z, c.scale.z, 1e-4f) << c.what;
        EXPECT_EQ(video.rotation.kind, 2) << c.what;
        EXPECT_EQ(video.pre_rotation.kind, 2) << c.what;
        EXPECT_NEAR(video.pre_rotation.values[2], c.preRotationZ, 1e-4f) << c.what;
    }
    // A crop of the whole height leaves the placement at scale 0, not infinity.
    FlexboxLayoutEntry all = cell(0, 0, 1600, 900);
    // Dividing by the visible share would divide by 1 - 1 = 0 here.
    all.crop = {0.0f, 1.0f};
    Config::EntitySettings video = flat_video("v", {1, 1});
    apply_flexbox_placement(90.0f, {1600, 900}, all, &video);
    EXPECT_EQ(video.scale.y, 0.0f);
}

// Two videos of 800 x 900 fill the 1600 x 900 view exactly, so their cells and positions are known
// in advance.
TEST_F(FlexboxFixture, TwoVideosSideBySideAndTheLayoutRunsOnlyOnChanges) {
    Flexbox* flex = build({flat_video("left", {800, 900}), flat_video("right", {800, 900})});
    ASSERT_NE(flex, nullptr);
    frame();
    const std::vector<FlexboxLayoutEntry>& results = flex->getLayoutResults();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].x, 0);
    EXPECT_EQ(results[0].w, 800);
    EXPECT_EQ(results[0].h, 900);
    EXPECT_EQ(results[1].x, 800);
    EXPECT_NEAR(child(0).position.x, -2.5f, 1e-4f);
    EXPECT_NEAR(child(1).position.x, 2.5f, 1e-4f);
    EXPECT_NEAR(child(0).scale.y, 2.8125f, 1e-4f);
    EXPECT_EQ(flexRecord->position, (Vec3{0, 0, 0})) << "the flexbox's own placement is reset";
    // Later checks compare with this count and not with a fixed number, so they do not depend on
    // how many layouts the first frame took.
    const i32 layouts = flex->getLayoutCount();

    // Moved by hand: snaps back from the stored layout, without a new layout.
    child(0).position = Vec3{3, 3, 3};
    // Changed in the same frame as the position above: neither of the two may count as a change of
    // the layout's input.
    child(1).typeData.panorama_video.pv.streams[0].typeData.video.crop.left = 1e-7f;
    frame();
    EXPECT_NEAR(child(0).position.x, -2.5f, 1e-4f);
    EXPECT_EQ(flex->getLayoutCount(), layouts) << "a crop change below 5.96e-7 lays out nothing";

    // A new view size, a padding change and a flexbox data change each lay out again.
    host.view = {1600, 450};
    frame();
    EXPECT_EQ(flex->getLayoutCount(), layouts + 1);
    // One change per frame, so a count that goes up by exactly one belongs to that change.
    flexRecord->typeData.flexbox.padding.x = 10.0f;
    frame();
    EXPECT_EQ(flex->getLayoutCount(), layouts + 2);
    data_of(child(0)).flex_grow = 2.0f;
    frame();
    EXPECT_EQ(flex->getLayoutCount(), layouts + 3);
    // A frame without any change keeps the count, which shows that the last change was taken over
    // as the new state to compare with.
    frame();
    EXPECT_EQ(flex->getLayoutCount(), layouts + 3);
}

// Items come parent first and depth first: the group is 0, its video 1, the dark video 2 and the
// turned one 3. The disabled video and the plain entity give no item.
TEST_F(FlexboxFixture, ItemsGatheredFromGroupsWithoutSignalAndRotated) {
    Config::EntitySettings group = make_record("group", Config::EntityType::flexbox_group);
    // A group has no picture of its own, so this ratio is what turns up as its content size.
    group.typeData.flexbox_group.custom_aspect_ratio = {16, 9};
    group.children.push_back(flat_video("inner", {640, 480}));
    // A texture of 0 x 0 means no signal. The item still takes part, with an assumed size of 1280
    // x 800.
    Config::EntitySettings dark = flat_video("dark", {0, 0});
    Config::EntitySettings turned = flat_video("turned", {1920, 1080});
    data_of(turned).rot = Config::RotationSetting::ninety;
    // Different amounts on the two axes, so that the swap by the quarter turn can be seen in the
    // crop checks below.
    turned.typeData.panorama_video.pv.streams[0].typeData.video.crop.left = 0.1f;
    turned.typeData.panorama_video.pv.streams[0].typeData.video.crop.up = 0.2f;
    Config::EntitySettings off = flat_video("off", {640, 480});
    off.disabled = true;
    Config::EntitySettings other = make_record("plain");
    // The braces copy the records. From here on the locals are no longer connected to the scene,
    // and changes have to go through child.
    Flexbox* flex = build({group, dark, turned, off, other});
    ASSERT_NE(flex, nullptr);
    std::vector<FlexboxLayoutEntry> items;
    // Called directly and before any frame, so the items are checked apart from the layout that
    // uses them.
    collect_flexbox_inputs(&host.reg, flex, kFlexboxEntryTopLevel, &items);
    ASSERT_EQ(items.size(), 4u) << "group, its video, the dark and the turned video";
    EXPECT_EQ(items[0].is_video, 0);
    EXPECT_EQ(items[0].content_size, (Vec2i{16, 9}));
    EXPECT_EQ(items[0].parent, kFlexboxEntryTopLevel);
    // An index into items, not a position among the flexbox's children.
    EXPECT_EQ(items[1].parent, 0u);
    EXPECT_EQ(items[1].content_size, (Vec2i{640, 480}));
    EXPECT_FALSE(items[2].has_signal);
    EXPECT_EQ(items[2].content_size, (Vec2i{1280, 800}));
    EXPECT_EQ(items[3].content_size, (Vec2i{1080, 1920})) << "a quarter turn swaps the size";
    // The 0.2 cut from the top lies on the horizontal axis after the turn, and the 0.1 from the
    // left on the vertical one.
    EXPECT_FLOAT_EQ(items[3].crop.x, 0.2f);
    EXPECT_FLOAT_EQ(items[3].crop.y, 0.1f);

    frame();
    // Even the video without a signal has to get a cell with an area.
    for (const FlexboxLayoutEntry& e : flex->getLayoutResults()) {
        EXPECT_GT(e.w, 0);
        EXPECT_GT(e.h, 0);
    }
    // The turned video is child 2 of the flexbox although it is item 3, as the group's video takes
    // up an index in between.
    EXPECT_NEAR(child(2).pre_rotation.values[2], 270.0f, 1e-4f);
}

// Messages are raised anew in each frame while their condition holds, so checking them after a
// single frame is enough.
TEST_F(FlexboxFixture, MessagesFollowTheirConditionsEachFrame) {
    host.inhibitMouseLook = false;
    Flexbox* flex = build({flat_video("v", {800, 900})});
    ASSERT_NE(flex, nullptr);
    auto& root = host.project.scene_manager.scenes[0].root_entity;
    frame();
    const std::string warning = "W:Please enable Inhibit Mouse Look under Application Settings when using Flexbox.";
    ASSERT_EQ(host.messages[flexRecord->uuid].size(), 1u);
    EXPECT_EQ(host.messages[flexRecord->uuid][0], warning);
    host.inhibitMouseLook = true;
    frame(); // the event is seen from the frame after it was raised
    frame();
    EXPECT_TRUE(host.messages[flexRecord->uuid].empty());

    // A group outside any flexbox, named and unnamed.
    Config::EntitySettings named = make_record("lost", Config::EntityType::flexbox_group);
    Config::EntitySettings unnamed = make_record("", Config::EntityType::flexbox_group);
    // Growing this vector can move the records that the entities point to, so the scene is loaded
    // and the registry rebuilt before the next frame.
    root.children.push_back(named);
    root.children.push_back(unnamed);
    host.manager.getScenes()[0]->loadEntities(&root);
    host.reg.rebuild(host.manager);
    frame();
    // Index 0 is the flexbox, 1 the named group and 2 the unnamed one. The lists are compared
    // whole, so any further message would fail the test.
    EXPECT_EQ(host.messages[root.children[1].uuid],
              std::vector<std::string>{"E:Flexbox Group lost does not have Flexbox Group / Flexbox parent!"});
    // With an empty name the space after it is left out too.
    EXPECT_EQ(host.messages[root.children[2].uuid],
              std::vector<std::string>{"E:Flexbox Group does not have Flexbox Group / Flexbox parent!"});

    // A second flexbox: both report it.
    root.children.push_back(make_record("flex2", Config::EntityType::flexbox));
    // Loaded again for the same reason as above, now with a second flexbox at index 3.
    host.manager.getScenes()[0]->loadEntities(&root);
    host.reg.rebuild(host.manager);
    frame();
    const std::string twice = "E:There should only exist one Flexbox entity in each scene.";
    // The list holds this error alone, so the mouse look warning of the first frame is gone as
    // well.
    EXPECT_EQ(host.messages[root.children[0].uuid], std::vector<std::string>{twice});
    EXPECT_EQ(host.messages[root.children[3].uuid], std::vector<std::string>{twice});
}

TEST_F(FlexboxFixture, MoreThan255ItemsAndWholeCropsLayOut) {
    Config::EntitySettings group = make_record("group", Config::EntityType::flexbox_group);
    std::vector<Config::EntitySettings> top;
    // 260 videos in front put the group at index 260, past the range of a byte; cut to eight bits
    // it would be 4 and name a video as the parent.
    for (i32 i = 0; i < 260; ++i) {
        top.push_back(flat_video("t" + std::to_string(i), {16, 9}));
    }
    for (i32 i = 0; i < 20; ++i) {
        group.children.push_back(flat_video("g" + std::to_string(i), {16, 9}));
    }
    Config::EntitySettings cropped = flat_video("cropped", {640, 480});
    // Together 1.3 of the height, more than the picture has. Such a video still has to pass
    // through the layout and keep its entry.
    cropped.typeData.panorama_video.pv.streams[0].typeData.video.crop.up = 0.7f;
    cropped.typeData.panorama_video.pv.streams[0].typeData.video.crop.down = 0.6f;
    group.children.push_back(cropped);
    // Pushed as a copy, so the group needs all its children by now.
    top.push_back(group);
    // Wide enough for 261 items side by side, about 249 pixels each if shared evenly.
    host.view = {65000, 900};
    Flexbox* flex = build(top);
    ASSERT_NE(flex, nullptr);
    frame();
    const std::vector<FlexboxLayoutEntry>& results = flex->getLayoutResults();
    // 260 videos, the group, its 20 videos and the cropped one.
    ASSERT_EQ(results.size(), 282u);
    const FlexboxLayoutEntry& g = results[260];
    EXPECT_EQ(g.is_video, 0);
    // The checks below compare the children with the group's cell and would say little about an
    // empty one.
    ASSERT_GT(g.w, 0);
    for (size_t i = 261; i < results.size(); ++i) {
        const FlexboxLayoutEntry& e = results[i];
        EXPECT_EQ(e.parent, 260u) << "the group's index does not fit a byte";
        // Cells are in whole pixels, so an edge may lie one pixel outside the group through
        // rounding.
        EXPECT_GE(e.x, g.x - 1) << i;
        EXPECT_LE(e.x + e.w, g.x + g.w + 1) << i;
    }
    // The videos in front must not have been given the group as their parent.
    for (size_t i = 0; i < 260; ++i) {
        EXPECT_EQ(results[i].parent, kFlexboxEntryTopLevel);
    }
}

} // namespace
} // namespace Kavo
