// The panorama video entity with a fake capture engine on llvmpipe: renderer
// by type and count, stream id rules, LLTP streams dropped, the picture of a
// test capture (and of a real GStreamer test source) shown by a 2D video,
// frame extraction and the chroma key master.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "entity/entity_factory.h"
#include "graphics/gl/global.h"
#include "entity/panorama_video/panorama_video.h"
#include "entity/panorama_video/stitched_video_ray.h"
#include "entity/video_cube/video_cube.h"
#include "modules/gstreamer/kavo_video_sink.h"
#include "modules/video_capture/video_capture_factory.h"
#include "renderer/equirectangular_video.h"
#include "renderer/virtual_screen.h"
#include "scene/scene.h"
#include "utils/chrono.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

using Kind = Config::PanoramaVideoStreamCaptureVideoType;
using Type = Config::PanoramaVideoType;

// Only the id and the capture kind are set; the other fields keep the defaults of
// Config::PanoramaVideoStream. Tests that need a crop, a name or clone data must set them on the
// returned copy.
Config::PanoramaVideoStream video_stream(i32 id, Kind kind) {
    Config::PanoramaVideoStream s;
    s.id = id;
    s.typeData.video.capture.impl = kind;
    return s;
}

// Shared state of the tests is `scene` from the base class plus `maker`, `picture` and `record`.
// An entity made by make() keeps reading `record`, so a second make() changes the settings beneath
// the first entity. Finish the checks on one entity before making the next, or give the second one
// a record of its own.
class PanoramaVideoTest : public test::VideoGlTest {
protected:
    // The base set-up runs first, then the maker is built and registered. The lambda captures
    // `this` because it reads `picture` at the moment a capture is made, so a test could change
    // the picture before it creates its entity.
    void SetUp() override {
        VideoGlTest::SetUp();
        // `image` inputs become picture captures; `ids` inputs cannot be made;
        // everything else goes to the capture factory.
        maker = [this](CaptureEngine* e, i32 id, CaptureOwner* owner,
                       Config::PanoramaVideoSettings& pv) -> std::unique_ptr<VideoCaptureBase> {
            // The first stream with the wanted id decides. An id that is not in the list falls out
            // of the loop and reaches the factory, just like a kind that is neither `image` nor
            // `ids`.
            for (Config::PanoramaVideoStream& s : pv.streams) {
                if (s.id != id) {
                    continue;
                }
                if (s.typeData.video.capture.impl == Kind::image) {
                    return std::make_unique<test::PictureCapture>(e, s, picture);
                }
                if (s.typeData.video.capture.impl == Kind::ids) {
                    // A null capture stands for an input that could not be opened. The entity has
                    // to cope with it: the stream stays in the settings while the capture list
                    // goes without it.
                    return nullptr;
                }
                break;
            }
            return instance_video_capture(e, id, owner, pv);
        };
        // make() hands the maker over directly; the registration is for the tests that go through
        // instantiate_entity(), which takes no maker argument.
        register_panorama_video_entity(maker);
    }
    // The registered maker holds a pointer to this fixture, which dies after the test. Putting an
    // empty maker in its place keeps a later instantiate_entity() from calling into a destroyed
    // object.
    void TearDown() override { register_panorama_video_entity({}); }

    // Streams are taken by value and moved into `record`, so the entity sees the list in the
    // record and not the caller's. Creation may then alter that list, for instance by dropping
    // LLTP streams or adding a default one, which is why tests read it back through the entity.
    std::unique_ptr<PanoramaVideo> make(Type type, std::vector<Config::PanoramaVideoStream> streams) {
        // Starting from a fresh record keeps settings of an earlier make() in the same test, such
        // as views or a renderer setup, from leaking into the next entity.
        record = Config::EntitySettings{};
        record.id = "forward";
        record.type = Config::EntityType::panorama_video;
        record.typeData.panorama_video.pv.type = type;
        record.typeData.panorama_video.pv.streams = std::move(streams);
        return PanoramaVideo::create(&scene, &record, maker);
    }

    // Ids in the order of the captures that exist. Compare with streamIds(): the two lists differ
    // when a capture could not be made, and several tests rely on that difference.
    static std::vector<i32> ids(PanoramaVideo& v) {
        std::vector<i32> out;
        for (VideoCaptureBase* c : v.getCaptureList()) {
            out.push_back(c->getStreamId());
        }
        return out;
    }

    // Ids as they stand in the settings, whether or not a capture belongs to them.
    static std::vector<i32> streamIds(PanoramaVideo& v) {
        std::vector<i32> out;
        for (const auto& s : v.getPanoramaVideoSettings()->streams) {
            out.push_back(s.id);
        }
        return out;
    }

    VideoCaptureMaker maker;
    // The 16 x 16 size is relied upon elsewhere: the view-fixed size, the off-screen targets, the
    // minimum file size of an extraction and the pixel coordinates of the ray query all follow
    // from it.
    test::Picture picture = test::gradient_picture(16, 16);
    // A member and not a local of make(), since the entity goes on using it after make() returns.
    // It also outlives the entities, which are locals of the test bodies.
    Config::EntitySettings record;
};

// The renderer depends on type and count together: flat and equirectangular videos need exactly
// one stream, a stitched one gets its cube with two and nothing with none. The entities share
// `record`, so each block of checks comes before the next make().
TEST_F(PanoramaVideoTest, RendererByTypeAndStreamCount) {
    auto flat = make(Type::flat_video_config, {video_stream(7, Kind::image)});
    EXPECT_NE(dynamic_cast<VirtualScreen*>(flat->getVideoRenderer()), nullptr);
    EXPECT_TRUE(flat->showsPostRotation());
    EXPECT_STREQ(flat->getTypeName(), "2D Video");
    EXPECT_STREQ(flat->getIcon(), "\xef\x85\x92");

    auto two = make(Type::flat_video_config, {video_stream(1, Kind::image), video_stream(2, Kind::image)});
    EXPECT_EQ(two->getVideoRenderer(), nullptr) << "a 2D video shows exactly one stream";
    EXPECT_EQ(ids(*two), (std::vector<i32>{1, 2})) << "both streams still get captures";
    EXPECT_FALSE(two->showsPostRotation());

    // Unlike the single-input types, a stitched video with an empty stream list stays empty; there
    // is no capture and no renderer until streams exist.
    auto stitched = make(Type::panorama_video_config, {});
    EXPECT_EQ(stitched->getVideoRenderer(), nullptr);
    EXPECT_TRUE(stitched->getCaptureList().empty());
    EXPECT_TRUE(stitched->getPanoramaVideoSettings()->streams.empty()) << "no default stream for stitched videos";
    EXPECT_STREQ(stitched->getTypeName(), "Stitched Video");

    // The record brings no camera views of its own, so the two views found below were added during
    // creation, one for each of the two streams.
    auto rig = make(Type::panorama_video_config, {video_stream(1, Kind::image), video_stream(2, Kind::image)});
    EXPECT_NE(dynamic_cast<VideoCube*>(rig->getVideoRenderer()), nullptr);
    EXPECT_EQ(rig->getPanoramaVideoSettings()->typeData.panorama_video_config.camera_rig.views.size(), 2u)
        << "every stream gets a view";

    auto equirect = make(Type::equirectangular_video_config, {video_stream(3, Kind::image)});
    EXPECT_NE(dynamic_cast<EquirectangularVideo*>(equirect->getVideoRenderer()), nullptr);
    auto twoEquirect =
        make(Type::equirectangular_video_config, {video_stream(1, Kind::image), video_stream(2, Kind::image)});
    EXPECT_EQ(twoEquirect->getVideoRenderer(), nullptr) << "an equirectangular video shows exactly one stream";
}

// Creation itself fills the empty list, and it does so before the renderer is chosen; otherwise
// the count would be 0 and the renderer check at the end would find null.
TEST_F(PanoramaVideoTest, EmptySingleInputVideoGetsOneCloneStream) {
    for (Type type : {Type::flat_video_config, Type::equirectangular_video_config}) {
        auto video = make(type, {});
        const auto& streams = video->getPanoramaVideoSettings()->streams;
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].id, 1);
        const auto& capture = streams[0].typeData.video.capture;
        EXPECT_EQ(capture.impl, Kind::clone);
        EXPECT_TRUE(capture.implData.clone.clone_stream.empty());
        EXPECT_TRUE(capture.implData.clone.sync_calibration);
        EXPECT_TRUE(capture.implData.clone.sync_crop_and_vignetting);
        EXPECT_TRUE(capture.implData.clone.sync_stream_name_from_zirodava);
        // The default stream also gets a capture. Its kind is neither `image` nor `ids`, so the
        // maker passes it on to the real capture factory.
        EXPECT_EQ(ids(*video), (std::vector<i32>{1}));
    }
    auto flat = make(Type::flat_video_config, {});
    EXPECT_NE(flat->getVideoRenderer(), nullptr) << "the renderer is made for the default stream";
}

// Streams 1 and 3 vanish from the settings as well as from the captures, and stream 2 keeps its id
// instead of being renumbered to 1.
TEST_F(PanoramaVideoTest, StandaloneLltpStreamsAreDropped) {
    auto video = make(Type::panorama_video_config,
                      {video_stream(1, Kind::lltp), video_stream(2, Kind::rtp), video_stream(3, Kind::lltp)});
    EXPECT_EQ(streamIds(*video), (std::vector<i32>{2}));
    EXPECT_EQ(ids(*video), (std::vector<i32>{2}));
}

// A new id is one more than the highest in use: 1, 2, 5 gives 6, and the gap at 3 is not filled.
// Removal leaves the other ids alone, so ids are names and must not be used as list positions.
TEST_F(PanoramaVideoTest, StreamIdRules) {
    auto video = make(Type::panorama_video_config,
                      {video_stream(1, Kind::image), video_stream(2, Kind::image), video_stream(5, Kind::image)});
    EXPECT_EQ(video->addStream(), 6);
    EXPECT_EQ(streamIds(*video), (std::vector<i32>{1, 2, 5, 6}));
    EXPECT_EQ(ids(*video), (std::vector<i32>{1, 2, 5, 6}));

    auto three = make(Type::panorama_video_config,
                      {video_stream(1, Kind::image), video_stream(2, Kind::image), video_stream(3, Kind::image)});
    ASSERT_TRUE(three->removeStream(2));
    EXPECT_EQ(streamIds(*three), (std::vector<i32>{1, 3}));
    EXPECT_EQ(ids(*three), (std::vector<i32>{1, 3}));
    // An unknown id is answered with false.
    EXPECT_FALSE(three->removeStream(42));

    // A stream whose capture could not be made keeps its id: the new stream
    // never repeats it (a repeated id would be hidden behind the first).
    auto failed = make(Type::panorama_video_config, {video_stream(1, Kind::ids)});
    EXPECT_TRUE(failed->getCaptureList().empty());
    // The capture list is empty here, so an id counted from the captures would start again at 1.
    // Counting from the settings, where stream 1 still stands, gives 2.
    EXPECT_EQ(failed->addStream(), 2);
    EXPECT_EQ(streamIds(*failed), (std::vector<i32>{1, 2}));
}

// Whether an input is missing must be judged by the streams, not by the captures. With the capture
// list empty and one stream present, ensureSingleInput() has to leave the list as it is; a second
// stream would also cost the video its renderer, which needs exactly one.
TEST_F(PanoramaVideoTest, SingleInputVideoWithAFailedCaptureGetsNoSecondStream) {
    auto video = make(Type::equirectangular_video_config, {video_stream(1, Kind::ids)});
    EXPECT_TRUE(video->getCaptureList().empty());
    video->ensureSingleInput();
    EXPECT_EQ(streamIds(*video), (std::vector<i32>{1}));
}

// Changing the kind goes through the maker again: `unspecified` came from the factory, `image`
// yields the fixture's picture capture. The old capture is replaced, not kept beside the new one,
// so the list still has one entry.
TEST_F(PanoramaVideoTest, SetInputTypeRebuildsTheRendererAndCapture) {
    auto video = make(Type::flat_video_config, {video_stream(7, Kind::unspecified)});
    ASSERT_NE(video->getVideoRenderer(), nullptr);
    EXPECT_STREQ(video->getCaptureList()[0]->getName(), "Unspecified");
    ASSERT_TRUE(video->setInputType(7, Kind::image));
    ASSERT_EQ(video->getCaptureList().size(), 1u);
    EXPECT_STREQ(video->getCaptureList()[0]->getName(), "Picture");
    // No stream has id 8, so the call reports false and the capture made for stream 7 remains the
    // one checked below.
    EXPECT_FALSE(video->setInputType(8, Kind::image));
    // The new capture has the new renderer's frame cache manager.
    EXPECT_EQ(video->getCaptureList()[0]->getFrameCacheManager(),
              video->getVideoRenderer()->getFrameCacheManager());
}

// Renders the entity into a w x h target through the scene draw (off-screen
// flag as given); view-fixed videos draw only when it is 0.
test::Picture draw_entity(Entity& entity, i32 w, i32 h, i32 offscreen) {
    test::OffscreenTarget target(w, h);
    // Target, viewport and draw parameters share one size, so a view-fixed video of that same size
    // is read back pixel for pixel without scaling.
    DrawParameters params({w, h}, {0, 0, w, h}, 1, 0, nullptr, offscreen);
    entity.draw(&params, Mat4::identity(), Mat4::identity());
    return target.read();
}

// A 2D video of a picture capture, view-fixed at 16 x 16 pixels.
Config::EntitySettings view_fixed_16_record() {
    // The record is returned by value; the caller must keep its copy alive as long as the entity
    // made from it, because the entity reads the record at each draw.
    Config::EntitySettings r = test::make_flat_video_record(Kind::image);
    Config::PanoramaVideoFlatVideoConfig& flat = r.typeData.panorama_video.pv.typeData.flat_video_config;
    flat.view_fixed = true;
    // Equal to the size of the fixture's picture, so each texel lands on one pixel and the
    // read-back can be compared for exact equality.
    flat.view_fixed_data.size = {16, 16};
    return r;
}

TEST_F(PanoramaVideoTest, TwoDVideoShowsTheCapturesPixels) {
    Config::EntitySettings r = view_fixed_16_record();
    // This goes through the entity factory instead of PanoramaVideo::create(), so it also proves
    // that the kind is registered and that the registered maker supplies the picture capture.
    std::unique_ptr<Entity> entity = instantiate_entity(&scene, &r, 2);
    auto* video = dynamic_cast<PanoramaVideo*>(entity.get());
    ASSERT_NE(video, nullptr) << "registered kind";
    SceneEvents events;
    UpdateParameters params;
    params.events = &events;
    for (i32 frame = 0; frame < 2; ++frame) {
        entity->update(&params, Mat4::identity());
    }
    auto* capture = dynamic_cast<test::PictureCapture*>(video->getCaptureList()[0]);
    ASSERT_NE(capture, nullptr);
    // One capture update and one texture swap per entity update: two frames give two of each. A
    // skipped or doubled call would show here.
    EXPECT_EQ(capture->updates, 2);
    EXPECT_EQ(capture->transfer.swaps, 2);
    EXPECT_EQ(video->getStreamTextureSize(7), (Vec2i{16, 16}));
    EXPECT_EQ(draw_entity(*entity, 16, 16, 0).rgba, picture.rgba);
    const test::Picture offscreen = draw_entity(*entity, 16, 16, 1);
    // Alpha 0 in the middle of the target means that nothing was drawn there, since a drawn video
    // would have left the picture's own pixel.
    EXPECT_EQ(offscreen.at(8, 8)[3], 0) << "no view-fixed pass in off-screen renders";
    // The entity is not rebuilt: it reads the flag from the record at the next draw.
    r.disabled = true;
    EXPECT_EQ(draw_entity(*entity, 16, 16, 0).at(8, 8)[3], 0) << "disabled";
}

// Whether the entity's draw would leave nothing of the view to what was drawn
// before it follows the draw's own rules: on-screen only, enabled, an eye it
// draws for, children included.
TEST_F(PanoramaVideoTest, OpaqueViewFixedVideoCoversTheViewOnlyWhereItIsDrawn) {
    Config::EntitySettings r = view_fixed_16_record();
    std::unique_ptr<Entity> entity = instantiate_entity(&scene, &r, 2);
    auto* video = dynamic_cast<PanoramaVideo*>(entity.get());
    ASSERT_NE(video, nullptr);
    SceneEvents events;
    UpdateParameters params;
    params.events = &events;
    // The update comes first so that the entity has been through a frame with its capture before
    // it is asked what it covers.
    entity->update(&params, Mat4::identity());
    auto* capture = dynamic_cast<test::PictureCapture*>(video->getCaptureList()[0]);
    ASSERT_NE(capture, nullptr);
    test::OffscreenTarget target(16, 16);
    // The two parameter sets differ only in the last argument, the off-screen flag, so a different
    // answer can come from nothing else.
    const DrawParameters onScreen({16, 16}, {0, 0, 16, 16}, 1, 0, nullptr, 0);
    const DrawParameters offScreen({16, 16}, {0, 0, 16, 16}, 1, 0, nullptr, 1);
    EXPECT_FALSE(entity->coversView(onScreen)) << "the picture has an alpha channel";
    // The same picture without an alpha channel. Only the texture's format changes, which turns
    // the answer to true; from here on each check breaks one condition, and eye and disabled flag
    // are put back before the next.
    capture->transfer.texture = test::rgb_texture(picture);
    EXPECT_TRUE(entity->coversView(onScreen));
    EXPECT_FALSE(entity->coversView(offScreen)) << "no view-fixed pass off-screen";
    r.eye = Config::StereoEye::none;
    EXPECT_FALSE(entity->coversView(onScreen)) << "drawn for no eye";
    r.eye = Config::StereoEye::both;
    r.disabled = true;
    EXPECT_FALSE(entity->coversView(onScreen)) << "disabled";
    r.disabled = false;
    // The parameters still say 16 x 16, yet the answer turns false, so the check goes by the
    // current GL viewport. With 17 pixels across, the 16 pixel wide video leaves one column open.
    gl_set_viewport_rect({0, 0, 17, 16});
    EXPECT_FALSE(entity->coversView(onScreen)) << "a view wider than the video";
}

// The settings can lose a stream while its capture is still listed. The update must then pass over
// that capture instead of handing it a stream that no longer exists; zero updates proves it.
TEST_F(PanoramaVideoTest, CaptureWhoseStreamVanishedIsSkipped) {
    auto video = make(Type::flat_video_config, {video_stream(7, Kind::image)});
    auto* capture = dynamic_cast<test::PictureCapture*>(video->getCaptureList()[0]);
    ASSERT_NE(capture, nullptr);
    video->getPanoramaVideoSettings()->streams.clear();
    UpdateParameters params;
    video->update(&params, Mat4::identity());
    EXPECT_EQ(capture->updates, 0);
}

TEST_F(PanoramaVideoTest, FrameExtractionNamesEachPictureByItsIndex) {
    auto video = make(Type::flat_video_config, {video_stream(7, Kind::image)});
    const std::string folder = test::make_temp_dir("kavo-extract");
    auto& extraction = scene.project.raw_rec_extraction_settings;
    extraction.extraction_path = folder;
    // Extraction applies to the entity whose uuid is selected, so the uuid has to be read after
    // make() has rebuilt `record`.
    extraction.extraction_entity_selection = record.uuid;
    SceneEvents events;
    UpdateParameters params;
    params.events = &events;
    for (i32 i = 0; i < 3; ++i) {
        // The order matters: raise the step, advance the events to the next frame, then update.
        // Each round makes one playback step visible to the update and so gives one extracted
        // picture, three in all.
        events.raise(SceneEventType::PlaybackStep);
        events.advanceFrame();
        video->update(&params, Mat4::identity());
    }
    EXPECT_EQ(video->getExtractedFrameCount(), 3);
    i32 files = 0;
    // Pictures go into a subfolder named after the stream id, here 7.
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/7")) {
        EXPECT_EQ(entry.path().extension(), ".tga");
        // The pixels alone take 16 * 16 * 4 = 1024 bytes. The file must be larger, as a TGA file
        // has a header in front of them.
        EXPECT_GT(entry.file_size(), 16u * 16u * 4u);
        ++files;
    }
    EXPECT_EQ(files, 3) << "three extractions within one second keep three files";

    // A folder that cannot be made is reported and nothing is written.
    test::write_file(folder + "/blocked", "a file, not a folder");
    extraction.extraction_path = folder + "/blocked";
    // The same sequence as in the loop, so the blocked folder is the only difference. The count
    // staying at 3 shows that a failed extraction is not counted.
    events.raise(SceneEventType::PlaybackStep);
    events.advanceFrame();
    video->update(&params, Mat4::identity());
    EXPECT_EQ(video->getExtractedFrameCount(), 3);
}

// Two candidates are put into the scene, a panorama video and a plain entity, and the video under
// test points at one after the other. The copy is made in update(), so each change of the master
// needs an update before it is checked.
TEST_F(PanoramaVideoTest, ChromaKeyMasterIsCopiedFromAnotherPanoramaVideo) {
    // The master lives in a scene, so that the entity register finds it by uuid.
    scene.manager.init(&scene);
    Scene* host = scene.manager.findSceneById(scene.manager.addScene());
    ASSERT_NE(host, nullptr);
    // The master has its own record, not the fixture's, because make() below overwrites `record`.
    Config::EntitySettings masterRecord = test::make_flat_video_record(Kind::image);
    masterRecord.typeData.panorama_video.pv.chroma_key.threshold_cut = 0.3f;
    const Uuid masterUuid = masterRecord.uuid;
    host->getRootEntity()->addChild(PanoramaVideo::create(&scene, &masterRecord, maker), masterRecord);
    Config::EntitySettings plainRecord;
    plainRecord.id = "plain";
    const Uuid plainUuid = plainRecord.uuid;
    host->getRootEntity()->addChild(std::make_unique<Entity>(&scene, &plainRecord), plainRecord);
    // The register is rebuilt after both children have been added; entities added later would not
    // be found by uuid until another rebuild.
    scene.reg.rebuild(scene.manager);

    auto video = make(Type::flat_video_config, {video_stream(7, Kind::image)});
    Config::PanoramaVideoSettings& pv = *video->getPanoramaVideoSettings();
    UpdateParameters params;
    pv.chroma_key_master = plainUuid;
    video->update(&params, Mat4::identity());
    EXPECT_NE(pv.chroma_key.threshold_cut, 0.3f) << "a master that is not a panorama video changes nothing";
    pv.chroma_key_master = masterUuid;
    video->update(&params, Mat4::identity());
    EXPECT_EQ(pv.chroma_key.threshold_cut, 0.3f);
}

// A stitched video's clone stream with its switches on takes, every frame,
// the calibration (all of the camera view but its stream number), the crop
// and the name of the stitched video it clones; with them off nothing moves.
TEST_F(PanoramaVideoTest, CloneSyncSwitchesCopyCalibrationCropAndName) {
    // Source and clone live in different places: the source is a child of a managed scene so that
    // the register can find it, the clone is a free entity made anew for each pass of the loop.
    scene.manager.init(&scene);
    Scene* host = scene.manager.findSceneById(scene.manager.addScene());
    ASSERT_NE(host, nullptr);
    Config::EntitySettings sourceRecord;
    sourceRecord.id = "rig source";
    sourceRecord.type = Config::EntityType::panorama_video;
    Config::PanoramaVideoSettings& from = sourceRecord.typeData.panorama_video.pv;
    from.type = Type::panorama_video_config;
    from.streams = {video_stream(3, Kind::image)};
    from.streams[0].typeData.video.crop.left = 0.125f;
    from.streams[0].typeData.video.crop.vignetting_compensation = 2.0f;
    Config::CameraRigSettingsView view;
    // The view belongs to stream 3 through this number. The sync must not carry it over, or the
    // clone's view would no longer match its own stream 5.
    view.no = 3;
    view.k = {1.5f, 0.1f, 0.0f, 0.0f, 0.0f};
    view.offset = Vec2{0.25f, -0.5f};
    view.max_theta = 1.25f;
    view.color_gain = Vec3{1.0f, 0.5f, 2.0f};
    from.typeData.panorama_video_config.camera_rig.views = {view};
    // The clone refers to its source by the uuid of the stream, written as text, not by the uuid
    // of the entity or by the stream number.
    const std::string selector = uuid_to_string(from.streams[0].uuid);
    host->getRootEntity()->addChild(PanoramaVideo::create(&scene, &sourceRecord, maker), sourceRecord);
    scene.reg.rebuild(scene.manager);

    // Off comes before on, each with a new clone entity, so nothing copied in one pass can be
    // mistaken for a result of the other.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "switches on" : "switches off");
        Config::PanoramaVideoStream cloneStream = video_stream(5, Kind::clone);
        cloneStream.name = "mine";
        Config::PanoramaVideoStreamCaptureVideoClone& clone = cloneStream.typeData.video.capture.implData.clone;
        clone.clone_stream = selector;
        clone.sync_calibration = on;
        clone.sync_crop_and_vignetting = on;
        clone.sync_stream_name_from_zirodava = on;
        auto video = make(Type::panorama_video_config, {cloneStream});
        Config::PanoramaVideoSettings& pv = *video->getPanoramaVideoSettings();
        Config::CameraRigSettingsView own;
        own.no = 5;
        // Replaces whatever views creation made, so the pass starts from one view with known
        // default values and the clone's number.
        pv.typeData.panorama_video_config.camera_rig.views = {own};
        ASSERT_EQ(video->getCaptureList().size(), 1u);
        UpdateParameters params;
        video->update(&params, Mat4::identity());
        const Config::CameraRigSettingsView& synced = pv.typeData.panorama_video_config.camera_rig.views[0];
        const Config::PanoramaVideoStream& stream = pv.streams[0];
        // Checked in both passes: the number stays 5 even when all the rest of the calibration is
        // taken from view 3.
        EXPECT_EQ(synced.no, 5);
        if (on) {
            EXPECT_EQ(synced.k, view.k);
            EXPECT_EQ(synced.offset.y, -0.5f);
            EXPECT_EQ(synced.max_theta, 1.25f);
            EXPECT_EQ(synced.color_gain.z, 2.0f);
            EXPECT_EQ(stream.typeData.video.crop.left, 0.125f);
            EXPECT_EQ(stream.typeData.video.crop.vignetting_compensation, 2.0f);
            // The name comes from the id of the source entity's record; the source stream itself
            // was given no name in this test.
            EXPECT_EQ(stream.name, "rig source");
            // An edit of the clone's crop does not last: the next frame copies the source's back.
            pv.streams[0].typeData.video.crop.left = 0.5f;
            video->update(&params, Mat4::identity());
            EXPECT_EQ(pv.streams[0].typeData.video.crop.left, 0.125f);
        } else {
            // The off pass compares with the untouched `own` view, so the test does not depend on
            // what the default limit is.
            EXPECT_EQ(synced.max_theta, own.max_theta);
            EXPECT_EQ(stream.typeData.video.crop.left, 0.0f);
            EXPECT_EQ(stream.name, "mine");
        }
    }
}

// The end-to-end projects' 2D video "forward": a GStreamer test source
// (rgba, sync) shown view-fixed; the read-back equals the capture's own picture.
TEST_F(PanoramaVideoTest, GstreamerTestSourceForwardShowsItsPicture) {
    // GStreamer has to be initialised before an element such as the video sink can be registered
    // with it, and both must happen before the entity builds its pipeline.
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(register_kavo_video_sink());
    record = Config::EntitySettings{};
    record.id = "forward";
    record.type = Config::EntityType::panorama_video;
    Config::PanoramaVideoSettings& pv = record.typeData.panorama_video.pv;
    pv.type = Type::flat_video_config;
    pv.typeData.flat_video_config.view_fixed = true;
    // Matches the caps of the test source and the read-back target, so the comparison at the end
    // needs no scaling.
    pv.typeData.flat_video_config.view_fixed_data.size = {64, 36};
    pv.typeData.flat_video_config.output_alignment_data.id = 1;
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream(
        "videotestsrc pattern=0 ! video/x-raw, width=64, height=36", VideoCaptureFormat::rgba, 64, 36, false);
    stream.id = 1;
    stream.typeData.video.capture.implData.gstreamer.use_sync = true;
    pv.streams.push_back(stream);
    // The fixture's maker is left out on purpose of the test: an empty one is passed, and the
    // entity still has to come up with a capture for the GStreamer stream.
    auto video = PanoramaVideo::create(&scene, &record, {});
    ASSERT_NE(video->getVideoRenderer(), nullptr);
    ASSERT_EQ(video->getCaptureList().size(), 1u);
    VideoCaptureBase* capture = video->getCaptureList()[0];
    UpdateParameters params;
    // The pipeline delivers from its own threads, so the number of updates until the first picture
    // is unknown. The loop polls against a deadline instead, and a pipeline that never delivers
    // fails the test rather than hanging it.
    const r64 deadline = time_now_seconds() + 60.0;
    Texture picture;
    while (time_now_seconds() < deadline) {
        params.time = time_now_seconds();
        video->update(&params, Mat4::identity());
        // The transfer is asked for anew in each round, as it may still be null before the
        // pipeline runs.
        ImageTransferApi* transfer = capture->getImageTransfer(&pv.streams[0]);
        picture = transfer != nullptr ? transfer->getTexture(pv.streams[0].typeData.video.image_transfer, false)
                                      : Texture();
        // The width is checked too, so a valid texture of another size is not taken for the first
        // picture.
        if (picture.isValid() && picture.getWidth() == 64) {
            break;
        }
        time_sleep_ms(5); // waiting for the pipeline's first picture
    }
    ASSERT_TRUE(picture.isValid()) << "no picture from the test source within 60 s";
    // No update happens between leaving the loop and this draw, so the entity shows the very
    // texture held in `picture`. An update in between could bring in a newer frame.
    const test::Picture shown = draw_entity(*video, 64, 36, 0);
    const std::vector<u8> source = test::read_rgba(picture);
    // The largest difference over all 64 * 36 * 4 = 9216 bytes, alpha included. One step per
    // channel is tolerated for rounding on the way through the shader.
    i32 worst = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        worst = std::max(worst, std::abs(static_cast<i32>(source[i]) - static_cast<i32>(shown.rgba[i])));
    }
    EXPECT_LE(worst, 1) << "the 2D video shows the capture's picture";
}

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// Pure geometry, so no GL fixture is needed. A ray starting inside a shape reports where it
// leaves, one starting outside reports the nearer of its two crossings, and crossings behind the
// origin do not count.
TEST(StitchedVideoRayShapes, NearestHitInFrontOrTheExitFromInside) {
    const Ray inside{{0, 0, 0}, {0, 0, -1}};
    Vec3 p;
    ASSERT_TRUE(ray_hit_sphere(inside, Vec3{0, 0, 0}, 10.0f, &p));
    EXPECT_NEAR(p.z, -10.0f, 1e-4f);
    const Ray outside{{0, 0, 20}, {0, 0, -1}};
    ASSERT_TRUE(ray_hit_sphere(outside, Vec3{0, 0, 0}, 10.0f, &p));
    // From z = 20 looking down -z the sphere is crossed at 10 and at -10; the first lies 10 away,
    // the second 30.
    EXPECT_NEAR(p.z, 10.0f, 1e-4f);
    EXPECT_FALSE(ray_hit_sphere(Ray{{0, 0, 20}, {0, 0, 1}}, Vec3{0, 0, 0}, 10.0f, &p)) << "behind the origin";
    // Ellipsoid with radii (1, 2, 4): from its centre along z it exits at 4.
    ASSERT_TRUE(ray_hit_transformed_unit_sphere(inside, Mat4::scale(Vec3{1, 2, 4}), &p));
    EXPECT_NEAR(p.z, -4.0f, 1e-4f);
    // Box -1..1 scaled by 3 and moved to z = -10: front face at -7.
    ASSERT_TRUE(ray_hit_transformed_unit_box(inside, Mat4::translation(Vec3{0, 0, -10}) * Mat4::scale(Vec3{3, 3, 3}),
                                             &p));
    EXPECT_NEAR(p.z, -7.0f, 1e-4f);
    ASSERT_TRUE(ray_hit_transformed_unit_box(inside, Mat4::scale(Vec3{2, 2, 2}), &p));
    EXPECT_NEAR(p.z, -2.0f, 1e-4f) << "exit from inside";
    // At x = 5 the ray runs parallel to the box's sides and outside them, so it never gets between
    // -1 and 1.
    EXPECT_FALSE(ray_hit_transformed_unit_box(Ray{{5, 0, 0}, {0, 0, -1}}, Mat4::identity(), &p));
    // The quad is given by a corner and two edge vectors: from (-1, -1) with edges of length 2 it
    // spans -1..1 both ways. The ray at x = 3 further down lies beside it.
    ASSERT_TRUE(ray_hit_quad(inside, Vec3{-1, -1, -5}, Vec3{2, 0, 0}, Vec3{0, 2, 0}, &p));
    EXPECT_NEAR(p.z, -5.0f, 1e-4f);
    EXPECT_FALSE(ray_hit_quad(Ray{{3, 0, 0}, {0, 0, -1}}, Vec3{-1, -1, -5}, Vec3{2, 0, 0}, Vec3{0, 2, 0}, &p));
}

// A flat video's screen is 2 wide and as high as its texture's aspect ratio,
// in the plane z = 0 of the entity, hit from either side.
TEST(StitchedVideoRayShapes, FlatVideoScreenByItsTextureAspect) {
    const Mat4 moved = Mat4::translation(Vec3{0, 0, -4});
    // Half the screen's height is height / width: 0.5625 for 1920 x 1080, so y = 0.6 misses. For
    // "upper left quarter", u = (-0.5 + 1) / 2 = 0.25 and v = (0.5625 - 0.28125) / 1.125 = 0.25,
    // with v counted from the top. "scaled screen" first divides by the scale: 1.5 / 2 = 0.75, so
    // u = 0.875. From behind, u is not mirrored.
    struct Case {
        const char* what;
        Ray ray;
        Mat4 world;
        Vec2i texture;
        bool hit;
        Vec2 uv;
        Vec3 point;
    } cases[] = {
        {"centre", Ray{{0, 0, 0}, {0, 0, -1}}, moved, {1920, 1080}, true, {0.5f, 0.5f}, {0, 0, -4}},
        {"upper left quarter", Ray{{-0.5f, 0.28125f, 0}, {0, 0, -2}}, moved, {1920, 1080}, true, {0.25f, 0.25f},
         {-0.5f, 0.28125f, -4}},
        {"from behind", Ray{{0.5f, 0, -8}, {0, 0, 1}}, moved, {1920, 1080}, true, {0.75f, 0.5f}, {0.5f, 0, -4}},
        {"above a wide picture", Ray{{0, 0.6f, 0}, {0, 0, -1}}, moved, {1920, 1080}, false, {}, {}},
        {"within a tall picture", Ray{{0, 1.5f, 0}, {0, 0, -1}}, moved, {1080, 1920}, true,
         {0.5f, (1920.0f / 1080.0f - 1.5f) / (2 * 1920.0f / 1080.0f)}, {0, 1.5f, -4}},
        {"scaled screen", Ray{{1.5f, 0, 0}, {0, 0, -1}}, moved * Mat4::scale(Vec3{2, 2, 2}), {100, 100}, true,
         {0.875f, 0.5f}, {1.5f, 0, -4}},
        {"behind the origin", Ray{{0, 0, 0}, {0, 0, 1}}, moved, {1920, 1080}, false, {}, {}},
        {"parallel", Ray{{0, 0, 0}, {1, 0, 0}}, moved, {1920, 1080}, false, {}, {}},
        {"no texture", Ray{{0, 0, 0}, {0, 0, -1}}, moved, {0, 0}, false, {}, {}},
    };
    for (const Case& c : cases) {
        // Starts outside 0..1, so a hit that forgot to write its coordinates would fail the
        // comparison. On a miss neither output is checked.
        Vec2 uv{-1, -1};
        Vec3 point;
        ASSERT_EQ(ray_hit_flat_video(c.ray, c.world, c.texture, &uv, &point), c.hit) << c.what;
        if (c.hit) {
            EXPECT_NEAR(uv.x, c.uv.x, 1e-4f) << c.what;
            EXPECT_NEAR(uv.y, c.uv.y, 1e-4f) << c.what;
            EXPECT_NEAR(point.x, c.point.x, 1e-4f) << c.what;
            EXPECT_NEAR(point.y, c.point.y, 1e-4f) << c.what;
            EXPECT_NEAR(point.z, c.point.z, 1e-4f) << c.what;
        }
    }
}

// The ray is first met with the stitching geometry, then the hit point is projected into each
// camera. Results are indexed by stream id minus one, so gaps in the ids leave entries that stay
// zero.
TEST_F(PanoramaVideoTest, RayQueryProjectsTheHitIntoEveryCamera) {
    record = Config::EntitySettings{};
    // Builds a complete record by value. Streams and views use the same ids 1, 3 and 4; the
    // missing 2, the turned camera 3 and the short coefficient list of 4 each stand for one
    // special case.
    auto stitched = [&](GeometryType geometry) {
        Config::EntitySettings r;
        r.id = "stitched";
        r.type = Config::EntityType::panorama_video;
        Config::PanoramaVideoSettings& pv = r.typeData.panorama_video.pv;
        pv.type = Type::panorama_video_config;
        pv.streams = {video_stream(1, Kind::image), video_stream(3, Kind::image), video_stream(4, Kind::image)};
        Config::PanoramaVideoPanoramaVideoConfig& c = pv.typeData.panorama_video_config;
        c.geometry = geometry;
        c.stitch_distance = 10.0f;
        for (i32 id : {1, 3, 4}) {
            Config::CameraRigSettingsView v = default_camera_view(id);
            if (id == 3) {
                v.rotation = Rotation::fromEulerDeg(Vec3{0, 90, 0}); // looks along -x
            }
            if (id == 4) {
                v.k = {1, 0, 0, 0}; // four coefficients: no answer for this camera
            }
            c.camera_rig.views.push_back(v);
        }
        return r;
    };
    // The record must be filled before create() is called, as the streams and views are read from
    // it there.
    record = stitched(GeometryType::sphere);
    auto video = PanoramaVideo::create(&scene, &record, maker);
    ASSERT_NE(dynamic_cast<VideoCube*>(video->getVideoRenderer()), nullptr);
    std::vector<StitchedVideoRayResult> results;
    // Four entries are asked for, for stream ids 1 to 4. The sphere has the stitch distance of 10
    // as its radius, so the ray along -z hits at z = -10.
    ASSERT_TRUE(intersect_ray_with_stitched_video(video.get(), Ray{{0, 0, 0}, {0, 0, -1}}, 4, &results));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].visible, 1);
    EXPECT_NEAR(results[0].image.x, 0.5f, 1e-5f);
    EXPECT_NEAR(results[0].image.y, 0.5f, 1e-5f);
    // Pixel coordinates are the image coordinates times the picture size: 0.5 * 16 = 8.
    EXPECT_NEAR(results[0].pixel.x, 8.0f, 1e-4f);
    EXPECT_NEAR(results[0].world.z, -10.0f, 1e-4f);
    EXPECT_EQ(results[1].world.z, 0.0f) << "no stream 2: the entry stays zero";
    EXPECT_EQ(results[2].visible, 0) << "90 degrees off the second camera's axis: beyond its picture's edge";
    // The image coordinate is not clamped: a point outside the picture keeps its true position and
    // is only marked as not visible. The world point is filled in all the same.
    EXPECT_GT(results[2].image.x, 1.0f);
    EXPECT_NEAR(results[2].world.z, -10.0f, 1e-4f);
    EXPECT_EQ(results[3].world.z, 0.0f) << "a view without exactly five coefficients answers nothing";

    // A ray that misses in front: true, all entries zero.
    record = stitched(GeometryType::model);
    video = PanoramaVideo::create(&scene, &record, maker);
    // The model list is still empty, so there is nothing to hit. The return value tells whether
    // the question can be answered for this video, not whether something was hit.
    ASSERT_TRUE(intersect_ray_with_stitched_video(video.get(), Ray{{0, 0, 0}, {0, 0, -1}}, 2, &results));
    EXPECT_EQ(results[0].visible, 0);
    // Models: the nearest of a box and a quad wins.
    Config::ModelGeometryModelSettings box;
    box.type = Config::ModelGeometryType::box;
    box.position = Vec3{0, 0, -8};
    Config::ModelGeometryModelSettings quad;
    quad.type = Config::ModelGeometryType::quad;
    quad.position = Vec3{0, 0, -3};
    // A reference into the live settings: the query reads the models on each call, so swapping the
    // list needs no new entity.
    auto& models = video->getPanoramaVideoSettings()->typeData.panorama_video_config.model_geometry_settings.models;
    // The quad is second in the list but nearer, at -3 against the box's front face at -8 + 1 =
    // -7, so distance decides and not the order.
    models = {box, quad};
    ASSERT_TRUE(intersect_ray_with_stitched_video(video.get(), Ray{{0, 0, 0}, {0, 0, -1}}, 1, &results));
    EXPECT_NEAR(results[0].world.z, -3.0f, 1e-4f);
    models = {box};
    ASSERT_TRUE(intersect_ray_with_stitched_video(video.get(), Ray{{0, 0, 0}, {0, 0, -1}}, 1, &results));
    EXPECT_NEAR(results[0].world.z, -7.0f, 1e-4f);

    // Unsupported geometry and other video types: false.
    video->getPanoramaVideoSettings()->typeData.panorama_video_config.geometry = GeometryType::gpu_auto;
    EXPECT_FALSE(intersect_ray_with_stitched_video(video.get(), Ray{{0, 0, 0}, {0, 0, -1}}, 1, &results));
    // make() overwrites the record that the stitched video was created from, so the checks on that
    // video have to come before this line.
    auto flat = make(Type::flat_video_config, {video_stream(7, Kind::image)});
    EXPECT_FALSE(intersect_ray_with_stitched_video(flat.get(), Ray{{0, 0, 0}, {0, 0, -1}}, 1, &results));
    // For an unsupported video type a null result pointer is accepted as well, and the answer is
    // still false.
    EXPECT_FALSE(intersect_ray_with_stitched_video(flat.get(), Ray{{0, 0, 0}, {0, 0, -1}}, 1, nullptr));
}

} // namespace
} // namespace Kavo
