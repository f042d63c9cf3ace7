// Output alignment: ids and right-edge placement, region records for the four
// rotations with crop and mirror, the frame trailer, the alignment message,
// automatic layout. Children are a test flat-video kind whose fake capture
// reports a texture size.

#include <gtest/gtest.h>

#include <cstring>

#include "entity/entity_factory.h"
#include "entity/output_alignment.h"
#include "scene/scene_test_support.h"

namespace Kavo {
namespace {

using SceneTest::make_record;

using FakeVideo = SceneTest::FlatVideoEntity;

// Runs an output alignment inside a test scene and checks the ids, positions, region records and
// messages it produces. build() turns video records into the alignment's children and loads them;
// tests then edit those live records through child() and data_of(), and frame() updates the scene
// before collecting the regions. Ids, placement and messages need setCameraFieldOfView() before
// the first frame(), while autoLayout() and nextAlignmentId() are called directly. Outgoing
// messages are kept in the host's sink, so a test can count and search them.
struct SentMessages : ComChannelSink {
    std::vector<std::string> texts;
    void sendMessage(const char* id, const std::string& text) override {
        EXPECT_STREQ(id, "ALIGNMENT_MESSAGE_ID");
        texts.push_back(text);
    }
};

struct AlignmentHost : SceneTest::TestHost {
    SentMessages sent;
    ComChannelSink* getComChannel() override { return &sent; }
};

// An id of 0 stands for a video that has none yet; the alignment then assigns one and chooses its
// x position.
Config::EntitySettings video_record(const std::string& name, i32 id, Vec2i pos, Vec2i texture) {
    Config::EntitySettings s = SceneTest::make_flat_video_record(name, texture);
    Config::PanoramaVideoSettings& pv = s.typeData.panorama_video.pv;
    pv.typeData.flat_video_config.output_alignment_data.id = id;
    pv.typeData.flat_video_config.output_alignment_data.position_px = pos;
    return s;
}

Config::OutputAlignmentData& data_of(Config::EntitySettings& s) {
    return s.typeData.panorama_video.pv.typeData.flat_video_config.output_alignment_data;
}

struct AlignmentFixture : ::testing::Test {
    AlignmentHost host;
    // Null until build() has run, so child() must not be used before it.
    Config::EntitySettings* alignRecord = nullptr;

    void SetUp() override {
        register_entity_kind(Config::EntityType::panorama_video, [](SceneHost* h, Config::EntitySettings* s) {
            return std::make_unique<FakeVideo>(h, s);
        });
        host.manager.init(&host);
    }
    // The kind registry outlives the fixture, so the fake maker is replaced by an empty one.
    void TearDown() override { register_entity_kind(Config::EntityType::panorama_video, {}); }

    // Meant for one call per test: the record and the entity are both taken from index 0, which a
    // second call would leave at the first alignment.
    OutputAlignment* build(std::vector<Config::EntitySettings> children) {
        auto& root = host.project.scene_manager.scenes[0].root_entity;
        Config::EntitySettings align = make_record("align", Config::EntityType::output_alignment);
        align.children = std::move(children);
        root.children.push_back(std::move(align));
        host.manager.getScenes()[0]->loadEntities(&root);
        host.reg.rebuild(host.manager);
        // Taken after the push, since adding to the list can move its elements.
        alignRecord = &root.children[0];
        auto* a = dynamic_cast<OutputAlignment*>(host.manager.getScenes()[0]->getRootEntity()->getChildren()[0].get());
        return a;
    }
    // The live record: what a test changes here is seen by the entity in the next frame.
    Config::EntitySettings& child(size_t i) { return alignRecord->children[i]; }
    std::vector<OutputRegion> frame(OutputAlignment* a) {
        // The update comes first because it assigns the ids and positions that the regions report.
        host.manager.update(nullptr, nullptr, 0);
        std::vector<OutputRegion> regions;
        a->getOutputRegions(&regions);
        return regions;
    }
};

// The video is still counted as one region, but its id stays 0 and no message goes out.
TEST_F(AlignmentFixture, NothingHappensBeforeTheCameraReportedAFieldOfView) {
    OutputAlignment* a = build({video_record("v", 0, {0, 0}, {640, 360})});
    ASSERT_NE(a, nullptr);
    std::vector<OutputRegion> regions;
    host.manager.update(nullptr, nullptr, 0);
    EXPECT_EQ(a->getOutputRegions(&regions), 1);
    EXPECT_EQ(data_of(child(0)).id, 0);
    EXPECT_TRUE(host.sent.texts.empty());
}

TEST_F(AlignmentFixture, IdsAndRightEdgePlacement) {
    // Video b has no id and gets 2, the first free one, and its x of 5 is replaced while its y of
    // 7 stays. Video c repeats id 1, so the earlier child keeps that id.
    OutputAlignment* a = build({video_record("a", 1, {0, 0}, {640, 360}), video_record("b", 0, {5, 7}, {320, 180}),
                                video_record("c", 1, {0, 400}, {640, 360})});
    a->setCameraFieldOfView(60.0f);
    const std::vector<OutputRegion> regions = frame(a);
    EXPECT_EQ(data_of(child(0)).id, 1);
    EXPECT_EQ(data_of(child(1)).id, 2);
    EXPECT_EQ(data_of(child(1)).position_px.x, 640 + 0); // right edge of the placed children (a and c)
    EXPECT_EQ(data_of(child(1)).position_px.y, 7);
    EXPECT_EQ(data_of(child(2)).id, 3); // a repeated id gets the next free one
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(a->getAlignmentData().size(), 3u);
    // With the camera locked the children were placed at the alignment's depth.
    EXPECT_FLOAT_EQ(child(0).position.z, -5.0f);
}

TEST_F(AlignmentFixture, NextIdReusesAFreeOneAbove255) {
    OutputAlignment* a = build({video_record("a", 255, {0, 0}, {64, 36}), video_record("b", 1, {0, 0}, {64, 36})});
    // Counting on from the highest id would give 256, which the regions cannot carry, so the
    // search returns the lowest free id; 1 is taken, leaving 2.
    EXPECT_EQ(a->nextAlignmentId(), 2);
}

TEST_F(AlignmentFixture, RegionRecordsForTheFourRotationsWithCropAndMirror) {
    struct Case {
        Config::RotationSetting rot;
        bool mirror;
        // Id, flags, the whole picture's rectangle, then the visible one. The low flag bits count
        // quarter turns and 0x40 is the mirror. Unrotated, the visible part is 640 * 0.8 = 512 by
        // 360 * 0.8 = 288 at (100, 50), and the whole picture starts 64 further left, at 36.
        // Turned by 180 degrees, the 72 rows cropped from the bottom lie on top, so it starts at
        // 50 - 72 = -22. Quarter turns swap the sides, giving 288 by 512.
        OutputRegion expected;
    };
    // 640 x 360 picture at (100, 50), scale 1, crop left/right 0.1, down 0.2, in 1920 x 1080.
    const Case cases[] = {
        {Config::RotationSetting::zero, false, {1, 0x00, 36, 50, 676, 410, 100, 50, 612, 338}},
        {Config::RotationSetting::ninety, true, {1, 0x41, 100, -14, 460, 626, 100, 50, 388, 562}},
        {Config::RotationSetting::hundred_eighty, false, {1, 0x02, 36, -22, 676, 338, 100, 50, 612, 338}},
        {Config::RotationSetting::two_hundred_seventy, false, {1, 0x03, 28, -14, 388, 626, 100, 50, 388, 562}},
    };
    Config::EntitySettings rec = video_record("v", 1, {100, 50}, {640, 360});
    auto& crop = rec.typeData.panorama_video.pv.streams[0].typeData.video.crop;
    // The crop is set before build(), which works on a copy; later changes to rec would not reach
    // the entity.
    crop.left = 0.1f;
    crop.right = 0.1f;
    crop.down = 0.2f;
    OutputAlignment* a = build({rec});
    a->setCameraFieldOfView(60.0f);
    for (const Case& c : cases) {
        // One entity serves all four cases, so each frame must work the region out anew from the
        // record.
        data_of(child(0)).rot = c.rot;
        data_of(child(0)).mirror = c.mirror;
        const std::vector<OutputRegion> regions = frame(a);
        ASSERT_EQ(regions.size(), 1u);
        // Compares the whole record as raw bytes, which cannot tell the field that differs; the
        // message therefore prints them.
        EXPECT_EQ(std::memcmp(&regions[0], &c.expected, sizeof(OutputRegion)), 0)
            << "rotation " << static_cast<int>(c.rot) << ": got " << regions[0].sourceLeft << " "
            << regions[0].sourceTop << " " << regions[0].sourceRight << " " << regions[0].sourceBottom << " / "
            << regions[0].visibleLeft << " " << regions[0].visibleTop << " " << regions[0].visibleRight << " "
            << regions[0].visibleBottom << " flags " << int(regions[0].flags);
    }
}

TEST_F(AlignmentFixture, AnIdAbove255FromAFileIsLeftOutOfTheRegions) {
    OutputAlignment* a = build({video_record("big", 300, {0, 0}, {64, 36}), video_record("ok", 2, {64, 0}, {64, 36})});
    a->setCameraFieldOfView(60.0f);
    const std::vector<OutputRegion> regions = frame(a);
    // Only the region with the large id is dropped; the video beside it keeps its own.
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].id, 2);
}

TEST_F(AlignmentFixture, MessageSentOnChangeOnly) {
    OutputAlignment* a = build({video_record("cam one", 1, {0, 0}, {640, 360})});
    a->setCameraFieldOfView(60.0f);
    // The first frame with a field of view sends the list, as nothing was sent before it.
    frame(a);
    ASSERT_EQ(host.sent.texts.size(), 1u);
    EXPECT_NE(host.sent.texts[0].find("cam one"), std::string::npos);
    frame(a); // unchanged, well within a second
    EXPECT_EQ(host.sent.texts.size(), 1u);
    // The message carries the children's names, so a rename alone counts as a change.
    child(0).id = "renamed";
    frame(a);
    ASSERT_EQ(host.sent.texts.size(), 2u);
    EXPECT_NE(host.sent.texts[1].find("renamed"), std::string::npos);
    // Another scene active: this entity's list is not sent.
    host.manager.addScene();
    // A real change again, so the missing third message is due to the scene and not to an
    // unchanged list.
    child(0).id = "again";
    frame(a);
    EXPECT_EQ(host.sent.texts.size(), 2u);
}

TEST_F(AlignmentFixture, AutoLayoutSucceedsOrFailsWithoutMoving) {
    // The first video starts partly outside the output, 500 + 720 = 1220 against a height of 1080,
    // so the layout has to move it. No frame or field of view is needed.
    OutputAlignment* a = build({video_record("a", 1, {500, 500}, {1280, 720}), video_record("b", 2, {10, 10}, {640, 360})});
    EXPECT_TRUE(a->autoLayout());
    EXPECT_FALSE(a->autoLayoutFailed());
    const Vec2i pa = data_of(child(0)).position_px;
    const Vec2i pb = data_of(child(1)).position_px;
    // Inside the output and not overlapping.
    EXPECT_LE(pa.x + 1280, 1920);
    EXPECT_LE(pb.y + 360, 1080);
    // Two rectangles are apart when one lies wholly to the right of, below, left of or above the
    // other.
    EXPECT_TRUE(pb.x >= pa.x + 1280 || pb.y >= pa.y + 720 || pa.x >= pb.x + 640 || pa.y >= pb.y + 360);

    // At scale 3 this video fills the 1920 x 1080 output alone.
    data_of(child(1)).scale = 3.0f; // 1920 x 1080 beside 1280 x 720: does not fit
    EXPECT_FALSE(a->autoLayout());
    EXPECT_TRUE(a->autoLayoutFailed());
    // A failed layout keeps the positions of the last successful one.
    EXPECT_EQ(data_of(child(0)).position_px.x, pa.x);
    // 640 * 200 is 128000, while 16 bits end at 65535; this must be reported as a failure and not
    // wrap to a small size that seems to fit.
    data_of(child(1)).scale = 200.0f; // beyond the packer's 16-bit sizes
    EXPECT_FALSE(a->autoLayout());
    EXPECT_TRUE(a->autoLayoutFailed());
}

} // namespace
} // namespace Kavo
