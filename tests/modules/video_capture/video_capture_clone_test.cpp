// Clone captures on real GL inside a test scene: a source entity with a
// picture capture and a second entity cloning it. Copy mode cuts the hard
// crop pixel-exact and follows the source's size; shared mode hands out the
// source's own transfer; selector texts of every form find the source and
// never the clone itself; a destroyed source is not read any more. The
// automatic crop of packed frames and the calibration sync follow the
// packer's entries; the crop arithmetic has its table of cases.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>

#include "capture_test_support.h"
#include "entity/entity_factory.h"
#include "modules/video_capture/clone_crop.h"
#include "modules/video_capture/video_capture_clone.h"
#include "picture_source.h"
#include "scene/scene_test_support.h"
#include "services/entity_register/stream_selector.h"
#include "test_host.h"

namespace Kavo {
namespace {

using test::CaptureOwnerEntity;
using test::PictureCapture;

// The scene "Main" holds both entities: "cams" owns stream 1 with the PictureCapture, "player"
// owns stream 2 with the clone, and clone_stream already names the source stream by uuid. The
// entities own the captures; the fixture keeps plain pointers to them. Tests change settings
// through clone(), call update() and look at the transfer or its texture.
class CloneTest : public test::GlCaptureTest {
protected:
    // The steps build on each other: the kind is registered before loadEntities() makes entities
    // of it, the source stream exists before its uuid goes into clone_stream, and the register is
    // rebuilt last, when both captures are in place.
    void SetUp() override {
        register_entity_kind(Config::EntityType::panorama_video, [](SceneHost* h, Config::EntitySettings* s) {
            return std::make_unique<CaptureOwnerEntity>(h, s);
        });
        scene.manager.init(&scene);
        Config::EntitySettings& root = scene.project.scene_manager.scenes[0].root_entity;
        root.id = "Main";
        root.children.push_back(SceneTest::make_record("cams", Config::EntityType::panorama_video));
        root.children.push_back(SceneTest::make_record("player", Config::EntityType::panorama_video));
        scene.manager.getScenes()[0]->loadEntities(&root);
        Entity* top = scene.manager.getScenes()[0]->getRootEntity();
        cams = dynamic_cast<CaptureOwnerEntity*>(top->getChildren()[0].get());
        player = dynamic_cast<CaptureOwnerEntity*>(top->getChildren()[1].get());
        ASSERT_NE(cams, nullptr);
        ASSERT_NE(player, nullptr);

        cams->addStream(1, false);
        auto picture = std::make_unique<PictureCapture>(&engine, cams->video.streams[0]);
        // Taken before the move below hands the capture to the entity; valid until a test replaces
        // or resets cams->captures[0].
        source = picture.get();
        // The pattern stores a texel's column in red and its row in green, so a copied texel tells
        // which source texel it came from.
        source->transfer.picture = test::pattern_texture(Vec2i{40, 20});
        cams->captures[0] = std::move(picture);

        cloneStream = &player->addStream(2, true);
        clone().clone_stream = uuid_to_string(cams->video.streams[0].uuid);
        auto made = VideoCaptureClone::create(&engine, cloneStream, player);
        ASSERT_NE(made, nullptr);
        capture = made.get();
        player->captures[0] = std::move(made);
        scene.reg.rebuild(scene.manager);
    }
    // An empty factory takes the place of the lambda from SetUp(), so that this kind no longer
    // makes CaptureOwnerEntity objects once the fixture is gone.
    void TearDown() override { register_entity_kind(Config::EntityType::panorama_video, {}); }

    Config::PanoramaVideoStreamCaptureVideoClone& clone() { return cloneStream->typeData.video.capture.implData.clone; }
    // When the clone has no transfer to give, the result is a default Texture instead of a null
    // access.
    Texture cloneTexture() {
        ImageTransferApi* transfer = capture->getImageTransfer(cloneStream);
        return transfer != nullptr ? transfer->getTexture(cloneStream->typeData.video.image_transfer, false)
                                   : Texture();
    }

    SceneTest::TestHost scene{0}; // after the fixture's engine: its captures go first
    CaptureOwnerEntity* cams = nullptr;
    CaptureOwnerEntity* player = nullptr;
    PictureCapture* source = nullptr;
    VideoCaptureClone* capture = nullptr;
    Config::PanoramaVideoStream* cloneStream = nullptr;
};

TEST_F(CloneTest, CopyModeCutsTheHardCropAndFollowsTheSourceSize) {
    clone().use_texture = true;
    // The order is top, bottom, left, right, as fractions of the source: 0.1 x 20 takes 2 rows off
    // the top and the bottom, 0.25 x 40 takes 10 columns off the left and the right, which leaves
    // 20 x 16.
    clone().hard_crop = Vec4{0.1f, 0.1f, 0.25f, 0.25f}; // 2, 2, 10, 10 px of 40 x 20
    // With no deferredDraws list in the parameters the copy is drawn inside update(), so its
    // texture can be read right afterwards.
    capture->update(CaptureUpdateParams{}, cloneStream);
    ImageTransferApi* transfer = capture->getImageTransfer(cloneStream);
    ASSERT_NE(transfer, nullptr);
    EXPECT_NE(transfer, &source->transfer);
    EXPECT_STREQ(transfer->getFormatName(), "(Cloned)");
    EXPECT_STREQ(capture->getName(), "Clone");

    Texture texture = cloneTexture();
    ASSERT_EQ(texture.getWidth(), 20);
    ASSERT_EQ(texture.getHeight(), 16);
    EXPECT_EQ(cloneStream->typeData.video.width, 20);
    EXPECT_EQ(cloneStream->typeData.video.height, 16);
    std::vector<u8> rgba = test::read_rgba(texture);
    for (i32 y = 0; y < 16; ++y) {
        for (i32 x = 0; x < 20; ++x) {
            const u8* p = test::texel(rgba, 20, x, y);
            // Copy texel (0, 0) must be source texel (10, 2) and (19, 15) must be (29, 17). ASSERT
            // ends the test at the first wrong texel instead of reporting hundreds.
            ASSERT_EQ(p[0], x + 10) << "at " << x << "," << y;
            ASSERT_EQ(p[1], y + 2) << "at " << x << "," << y;
        }
    }
    EXPECT_EQ(transfer->takeNewFrameCount(), 7) << "forwarded to the source";

    // The clone's own filter runs over its copy.
    ImageTransferSettings filtered = cloneStream->typeData.video.image_transfer;
    // Set on a local copy, so the stream's own settings stay unfiltered and can still ask for the
    // plain copy further down.
    filtered.apply_filter = true;
    EXPECT_TRUE(transfer->swapTextures(filtered, 0.0));
    const Texture filterOutput = transfer->getTexture(filtered, false);
    ASSERT_TRUE(filterOutput.isValid());
    EXPECT_NE(filterOutput.getGlNameConst(), texture.getGlNameConst());
    EXPECT_EQ(filterOutput.getWidth(), 20);
    EXPECT_EQ(transfer->getTexture(cloneStream->typeData.video.image_transfer, false).getGlNameConst(),
              texture.getGlNameConst());
    EXPECT_NEAR(transfer->getFrameInterval(), 1.0f / 30.0f, 1e-6f);
    EXPECT_EQ(transfer->getNewFrameSignal(), &source->transfer.signal);

    // The source grows: the same fractions cut 15, 15, 3, 3 px of 60 x 30.
    source->transfer.picture = test::pattern_texture(Vec2i{60, 30});
    capture->update(CaptureUpdateParams{}, cloneStream);
    texture = cloneTexture();
    ASSERT_EQ(texture.getWidth(), 30);
    ASSERT_EQ(texture.getHeight(), 24);
    EXPECT_EQ(cloneStream->typeData.video.width, 30);
    EXPECT_EQ(capture->getSourceSize().x, 60);
    rgba = test::read_rgba(texture);
    // The first texel is source texel (15, 3), the last one (15 + 29, 3 + 23) = (44, 26).
    EXPECT_EQ(test::texel(rgba, 30, 0, 0)[0], 15);
    EXPECT_EQ(test::texel(rgba, 30, 0, 0)[1], 3);
    EXPECT_EQ(test::texel(rgba, 30, 29, 23)[0], 44);
    EXPECT_EQ(test::texel(rgba, 30, 29, 23)[1], 26);
}

// Given a list, update() adds its drawing to it as one step and leaves the GL work to the caller.
// The source size is learnt in that step too, so it is still 0 after update().
TEST_F(CloneTest, DeferredCopyRunsWhenTheOwnerRunsItsDrawSteps) {
    clone().use_texture = true;
    std::vector<std::function<void()>> steps;
    CaptureUpdateParams params;
    params.deferredDraws = &steps;
    capture->update(params, cloneStream);
    ASSERT_EQ(steps.size(), 1u);
    // The transfer exists before the first copy and holds a placeholder one texel wide.
    EXPECT_EQ(cloneTexture().getWidth(), 1) << "nothing copied before the step runs";
    EXPECT_EQ(capture->getSourceSize().x, 0);
    steps[0]();
    EXPECT_EQ(cloneTexture().getWidth(), 40);
    EXPECT_EQ(cloneTexture().getHeight(), 20);
}

// A 200 x 50 region around (10, 54) does not fit into 192 x 108: the width is limited to 192,
// which forces the horizontal centre to 192 / 2 = 96. Height and vertical centre fit and stay. The
// corrected values are written back into the settings.
TEST_F(CloneTest, FocusRegionStaysInsideTheSourceAndSetsTheStreamCrop) {
    source->transfer.picture = test::pattern_texture(Vec2i{192, 108});
    clone().use_texture = true;
    capture->update(CaptureUpdateParams{}, cloneStream); // the first copy learns the source size
    clone().focus_region.enable = true;
    clone().focus_region.size = Vec2i{200, 50};
    clone().focus_region.center = Vec2i{10, 54};
    capture->update(CaptureUpdateParams{}, cloneStream);
    EXPECT_EQ(clone().focus_region.size.x, 192);
    EXPECT_EQ(clone().focus_region.size.y, 50);
    EXPECT_EQ(clone().focus_region.center.x, 96);
    EXPECT_EQ(clone().focus_region.center.y, 54);
    const Config::CropData& crop = cloneStream->typeData.video.crop;
    EXPECT_FLOAT_EQ(crop.left, 0.0f);
    EXPECT_FLOAT_EQ(crop.right, 0.0f);
    // The region covers rows 54 - 25 = 29 to 79, which leaves 29 rows above and 108 - 79 = 29
    // below.
    EXPECT_FLOAT_EQ(crop.up, 29.0f / 108.0f);
    EXPECT_FLOAT_EQ(crop.down, 29.0f / 108.0f);
}

// use_texture is left alone, so nothing is copied. The clone's stream takes over the source's size
// and also the filter switch of the source's stream.
TEST_F(CloneTest, SharedModeHandsOutTheSourceTransferAndItsSize) {
    cams->video.streams[0].typeData.video.image_transfer.apply_filter = true;
    capture->update(CaptureUpdateParams{}, cloneStream);
    EXPECT_EQ(capture->getImageTransfer(cloneStream), &source->transfer);
    EXPECT_EQ(cloneStream->typeData.video.width, 40);
    EXPECT_EQ(cloneStream->typeData.video.height, 20);
    EXPECT_TRUE(cloneStream->typeData.video.image_transfer.apply_filter);
    EXPECT_EQ(capture->getImageTransfer(nullptr), nullptr);
}

// Each text goes into clone_stream and is looked up without an update() in between, so the lookup
// has to follow the setting as it stands. The clone's stream is refused by uuid, ":2" and "self:2"
// alike; otherwise the clone would read its own output.
TEST_F(CloneTest, SelectorsFindTheSourceButNeverTheCloneItself) {
    std::string bare = uuid_to_string(cams->video.streams[0].uuid);
    std::erase(bare, '-');
    for (char& c : bare) {
        // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
        // char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const struct Case {
        std::string text;
        bool found;
    } cases[] = {
        {uuid_to_string(cams->video.streams[0].uuid), true},
        {bare, true},
        {"Main@cams:1", true},
        {"cams:1", true},
        {"Elsewhere@cams:1", true}, // unknown scene: the active one
        {"cams:9", false},
        {"cams", false},
        {"cams:", false},
        {"Main@x@cams:1", false}, // two "@": the entity part holds one
        {uuid_to_string(cams->getUuid()), false}, // an entity uuid names no capture
        {uuid_to_string(cloneStream->uuid), false},
        {":2", false}, // the asking entity's stream 2 is the clone
        {"self:2", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clone().clone_stream = c.text;
        EXPECT_EQ(capture->findSourceCapture(cloneStream), c.found ? source : nullptr);
        EXPECT_EQ(capture->getImageTransfer(cloneStream) != nullptr, c.found);
    }
}

// An entity added without a name (as a plug-in adds a session's remote
// streamer) goes by its type name, as the "Source" list labels it; a named
// entity is never found by its type name.
TEST_F(CloneTest, AnUnnamedSourceIsFoundByItsTypeName) {
    const std::string byType = std::string(cams->getTypeName()) + ":1";
    clone().clone_stream = byType;
    EXPECT_EQ(capture->findSourceCapture(cloneStream), nullptr);

    // No rebuild of the register follows, so the lookup must notice the cleared name by itself.
    cams->getSettings()->id.clear();
    EXPECT_EQ(capture->findSourceCapture(cloneStream), source);
    EXPECT_NE(capture->getImageTransfer(cloneStream), nullptr);
}

// In copy mode the transfer is the clone's own, and a caller may still hold it when the source
// goes. The test keeps such a pointer and asks it both before and after the clone's next update().
TEST_F(CloneTest, ADestroyedSourceIsNoLongerRead) {
    clone().use_texture = true;
    capture->update(CaptureUpdateParams{}, cloneStream);
    ImageTransferApi* transfer = capture->getImageTransfer(cloneStream);
    ASSERT_NE(transfer, nullptr);
    cams->captures[0].reset();
    scene.reg.rebuild(scene.manager);
    // No update() has run since the source went, so the transfer itself has to notice the loss and
    // answer with zero frames and null pointers; the signal alone stays non-null.
    EXPECT_EQ(transfer->takeNewFrameCount(), 0);
    EXPECT_EQ(transfer->getStatistics().frameTimeHistory, nullptr);
    EXPECT_NE(transfer->getNewFrameSignal(), nullptr);
    EXPECT_EQ(transfer->getDropDetector(), nullptr);
    capture->update(CaptureUpdateParams{}, cloneStream);
    // The clone finds no source and offers no transfer, yet the object behind the older pointer
    // lives on with its texture.
    EXPECT_EQ(capture->getImageTransfer(cloneStream), nullptr);
    EXPECT_EQ(transfer->getTexture(ImageTransferSettings{}, false).getWidth(), 40) << "the last picture stays";
}

TEST_F(CloneTest, PanelKeepsTheAutomaticCropForLltpSourcesOnly) {
    ImGui::CreateContext();
    // A null IniFilename keeps ImGui from writing its settings file into the working directory.
    ImGui::GetIO().IniFilename = nullptr;
    clone().auto_video_crop = true;
    test::draw_stream_panel(*capture, *cloneStream);
    EXPECT_FALSE(clone().auto_video_crop) << "the source is no LLTP capture";

    // An LLTP source whose frames carry no packed viewports: copy mode, so that the crop can follow later.
    auto lltp = std::make_unique<PictureCapture>(&engine, cams->video.streams[0], "LLTP");
    lltp->transfer.picture = test::pattern_texture(Vec2i{40, 20});
    // This destroys the first PictureCapture, so the fixture's source pointer must not be used
    // from here on; source2 takes its place.
    cams->captures[0] = std::move(lltp);
    scene.reg.rebuild(scene.manager);
    clone().auto_video_crop = true;
    clone().sync_calibration = true;
    test::draw_stream_panel(*capture, *cloneStream);
    EXPECT_TRUE(clone().auto_video_crop);
    EXPECT_TRUE(clone().use_texture);

    // With packed viewports listed the panel offers them and clears the calibration sync setting.
    auto* source2 = dynamic_cast<PictureCapture*>(cams->captures[0].get());
    source2->transfer.metadata = test::packed_metadata({test::packed_entry(3, 0, {0, 0, 40, 20}, {0, 0, 20, 20})});
    capture->update(CaptureUpdateParams{}, cloneStream);
    test::draw_stream_panel(*capture, *cloneStream);
    EXPECT_FALSE(clone().sync_calibration);
    ImGui::DestroyContext();
}

// The form is scene@entity:index. The table asks for exactly one ":" with text after it, turns an
// empty entity into "self", reads the leading digits as the index (0 if there are none) and splits
// off a scene only at a single "@".
TEST(StreamSelectorTest, ParsesPathsAndRefusesOtherTexts) {
    const struct Case {
        const char* text;
        i32 invalid;
        const char* scene;
        const char* entity;
        i32 index;
    } cases[] = {
        {"Main@cams:3", 0, "Main", "cams", 3}, {"cams:3", 0, "", "cams", 3},  {":3", 0, "", "self", 3},
        {"A@:7", 0, "A", "self", 7},           {"cams:x", 0, "", "cams", 0},  {"cams:12ab", 0, "", "cams", 12},
        {"a@b@c:1", 0, "", "a@b@c", 1},        {"cams:", 1, "", "", 0},       {"cams", 1, "", "", 0},
        {"a:b:c", 1, "", "", 0},               {"", 1, "", "", 0},            {nullptr, 1, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        const StreamSelector s = parse_stream_selector(c.text);
        EXPECT_EQ(s.invalid, c.invalid);
        if (c.invalid == 0) {
            EXPECT_EQ(s.scene, c.scene);
            EXPECT_EQ(s.entity, c.entity);
            EXPECT_EQ(s.streamIndex, c.index);
        }
    }
}

// Crop and margins both run top, bottom, left, right. Top and left are settled first and the
// opposite side gets at most what remains less one pixel: with 0.7 on both sides of 100 columns,
// left takes 70 and right drops from 70 to 29. NaN and negative fractions count as 0.
TEST(ClonePixelCropTest, RoundsAndKeepsAtLeastOnePixel) {
    const r32 nan = std::numeric_limits<r32>::quiet_NaN();
    const struct Case {
        Vec4 crop;
        Vec2i size;
        CropMarginsPx px;
    } cases[] = {
        {{0.1f, 0.1f, 0.25f, 0.25f}, {1920, 1080}, {108, 108, 480, 480}},
        {{0.0f, 0.0f, 0.0f, 0.0f}, {640, 360}, {0, 0, 0, 0}},
        {{0.125f, 0.375f, 0.0f, 0.0f}, {4, 4}, {1, 2, 0, 0}}, // halves away from zero
        {{-1.0f, 2.0f, 0.7f, 0.7f}, {100, 50}, {0, 49, 70, 29}},
        {{nan, 0.5f, 1.0f, 1.0f}, {10, 10}, {0, 5, 9, 0}},
        {{0.5f, 0.5f, 0.5f, 0.5f}, {1, 1}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const CropMarginsPx px = clone_pixel_crop(c.crop, c.size);
        EXPECT_EQ(px.top, c.px.top);
        EXPECT_EQ(px.bottom, c.px.bottom);
        EXPECT_EQ(px.left, c.px.left);
        EXPECT_EQ(px.right, c.px.right);
        EXPECT_GE(c.size.x - px.left - px.right, std::min(c.size.x, 1));
        EXPECT_GE(c.size.y - px.top - px.bottom, std::min(c.size.y, 1));
    }
}

using test::packed_entry;
using test::packed_metadata;

// The first argument of packed_entry() is the stream index. Its rectangles run left, top, right,
// bottom: first the extent of the whole video, then the region that the packed frame shows.
TEST(CloneAutoCropTest, FollowsTheLastEntryOfTheStreamIndex) {
    // Extent x -100..1820 over the whole frame: no crop, margins (0, 0, 100, -100).
    CloneAutoCrop crop = clone_auto_crop(
        packed_metadata({packed_entry(3, 0x20, {-100, 0, 1820, 1080}, {0, 0, 1920, 1080})}), {1920, 1080}, 3);
    ASSERT_TRUE(crop.matched);
    EXPECT_EQ(crop.hardCrop.x, 0.0f);
    EXPECT_EQ(crop.hardCrop.w, 0.0f);
    // Left is 0 - (-100) = 100 and right is 1820 - 1920 = -100; a negative margin means that the
    // region reaches beyond the extent. The reference crop below turns it into 0.
    EXPECT_EQ(crop.margins.left, 100);
    EXPECT_EQ(crop.margins.right, -100);
    const CloneReference ref = clone_reference_crop(crop.extent, crop.margins, {1920, 1080});
    EXPECT_EQ(ref.size.x, 1920);
    EXPECT_EQ(ref.size.y, 1080);
    EXPECT_EQ(ref.crop.left, 100);
    EXPECT_EQ(ref.crop.right, 0);
    EXPECT_EQ(ref.crop.top, 0);

    // Two entries of index 1: the later one decides.
    crop = clone_auto_crop(packed_metadata({packed_entry(1, 0, {0, 0, 960, 540}, {0, 0, 960, 540}),
                                            packed_entry(2, 0, {960, 0, 1920, 540}, {960, 0, 1920, 540}),
                                            packed_entry(1, 0, {0, 540, 960, 1080}, {480, 540, 960, 1080})}),
                           {1920, 1080}, 1);
    ASSERT_TRUE(crop.matched);
    // The region 480..960 by 540..1080 lies in 1920 x 1080: 540 / 1080 goes off the top, nothing
    // off the bottom, 480 / 1920 off the left and 960 / 1920 off the right.
    EXPECT_FLOAT_EQ(crop.hardCrop.x, 0.5f);
    EXPECT_FLOAT_EQ(crop.hardCrop.y, 0.0f);
    EXPECT_FLOAT_EQ(crop.hardCrop.z, 0.25f);
    EXPECT_FLOAT_EQ(crop.hardCrop.w, 0.5f);

    // An empty region outside the frame is pulled in and leaves one pixel.
    crop = clone_auto_crop(
        packed_metadata({packed_entry(4, 0, {3000, 2000, 3000, 2000}, {3000, 2000, 2990, 1990})}), {100, 50},
        4);
    ASSERT_TRUE(crop.matched);
    const CropMarginsPx px = clone_pixel_crop(crop.hardCrop, {100, 50});
    EXPECT_EQ(100 - px.left - px.right, 1);
    EXPECT_EQ(50 - px.top - px.bottom, 1);

    // Three ways not to match: an index that is not listed, metadata not marked as packed, and a
    // frame without width, where a fraction would have nothing to divide by.
    EXPECT_FALSE(
        clone_auto_crop(packed_metadata({packed_entry(1, 0, {0, 0, 10, 10}, {0, 0, 10, 10})}), {10, 10}, 2)
            .matched);
    FrameMetadata unmarked = packed_metadata({packed_entry(1, 0, {0, 0, 10, 10}, {0, 0, 10, 10})});
    unmarked.hasPackedViewports = 0;
    EXPECT_FALSE(clone_auto_crop(unmarked, {10, 10}, 1).matched);
    EXPECT_FALSE(
        clone_auto_crop(packed_metadata({packed_entry(1, 0, {0, 0, 10, 10}, {0, 0, 10, 10})}), {0, 10}, 1)
            .matched);
}

// The two checks weigh different things: k[0] and the rotation leave a view uncalibrated, while
// k[3] or an offset makes it calibrated. Equality fails on a changed coefficient.
TEST(CameraViewTest, CalibratedAndEqualViews) {
    Config::CameraRigSettingsView view;
    view.k = {2.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    view.rotation = Rotation::fromEulerDeg(Vec3{10, 20, 30});
    EXPECT_FALSE(camera_view_is_calibrated(view)) << "coefficient 0 and the rotation do not count";
    Config::CameraRigSettingsView other = view;
    EXPECT_TRUE(camera_views_equal(view, other));
    other.k[3] = 0.01f;
    EXPECT_TRUE(camera_view_is_calibrated(other));
    EXPECT_FALSE(camera_views_equal(view, other));
    other = view;
    other.offset.y = 0.5f;
    EXPECT_TRUE(camera_view_is_calibrated(other));
    view.max_theta = std::numeric_limits<r32>::quiet_NaN();
    EXPECT_FALSE(camera_views_equal(view, view)) << "NaN never equals";
}

// The updates form one sequence in which each step needs the one before: no reference yet, an edit
// that sets it, a new crop that refits the view, a steady crop, and the return to the first crop.
TEST_F(CloneTest, CalibrationSyncKeepsTheViewFittedToThePackedCrop) {
    // The source is a 200 x 100 packed frame; video 3 shows its right half.
    source->transfer.picture = test::pattern_texture(Vec2i{200, 100});
    source->transfer.metadata = packed_metadata({packed_entry(3, 0x20, {0, 0, 200, 100}, {100, 0, 200, 100})});
    clone().auto_video_crop = true;
    clone().auto_video_crop_id = 3;
    Config::CameraRigSettingsView calibrated;
    calibrated.no = 2;
    calibrated.k = {1.0f, 0.1f, 0.0f, 0.0f, 0.0f};
    player->video.typeData.panorama_video_config.camera_rig.views.push_back(calibrated);
    // push_back() stored a copy, so edits and comparisons go through this pointer into the
    // player's rig, while calibrated keeps the original values.
    Config::CameraRigSettingsView* view = find_camera_rig_view(player->video, 2);
    ASSERT_NE(view, nullptr);

    clone().use_texture = true;
    capture->update(CaptureUpdateParams{}, cloneStream);
    EXPECT_EQ(cloneTexture().getWidth(), 100);
    EXPECT_FLOAT_EQ(clone().hard_crop.z, 0.5f);
    EXPECT_TRUE(camera_views_equal(*view, calibrated)) << "an old project's view is taken as it is";
    EXPECT_EQ(clone().calibration_size.x, 0);

    // The user edits the calibration: it becomes the reference with the current crop.
    view->k[1] = 0.2f;
    const Config::CameraRigSettingsView edited = *view;
    capture->update(CaptureUpdateParams{}, cloneStream);
    EXPECT_EQ(clone().calibration_size.x, 200);
    EXPECT_EQ(clone().calibration_size.y, 100);
    EXPECT_EQ(clone().calibration_crop.z, 100);
    EXPECT_TRUE(camera_views_equal(*view, edited));

    // The packer widens the video: the view is refitted to the new crop.
    source->transfer.metadata = packed_metadata({packed_entry(3, 0x20, {0, 0, 200, 100}, {50, 0, 200, 100})});
    capture->update(CaptureUpdateParams{}, cloneStream);
    EXPECT_EQ(cloneTexture().getWidth(), 150);
    EXPECT_FALSE(camera_views_equal(*view, edited));
    EXPECT_EQ(clone().calibration_crop.z, 100) << "the reference stays";
    const Config::CameraRigSettingsView refitted = *view;
    // The refit changed the view as well, and the clone must not take its own change for an edit:
    // that would replace the reference by a derived view.
    capture->update(CaptureUpdateParams{}, cloneStream);
    EXPECT_TRUE(camera_views_equal(*view, refitted)) << "a steady packing keeps the refitted view";

    // Back to the reference crop: the reference view itself.
    source->transfer.metadata = packed_metadata({packed_entry(3, 0x20, {0, 0, 200, 100}, {100, 0, 200, 100})});
    capture->update(CaptureUpdateParams{}, cloneStream);
    // The comparison is exact: the stored reference comes back unchanged, so refits do not pile up
    // rounding errors.
    EXPECT_TRUE(camera_views_equal(*view, edited));
}

} // namespace
} // namespace Kavo
