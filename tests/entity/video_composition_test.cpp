// The video composition entity on llvmpipe: sources side by side and
// overlapping in list order, the background where sources are missing, the
// picture handed to its own capture, a new size, and its own capture refused
// as a source.
#include <gtest/gtest.h>

#include "entity/entity_factory.h"
#include "entity/video_composition.h"
#include "graphics/gl/global.h"
#include "modules/video_capture/video_capture_video_composition.h"
#include "scene/scene.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

// An entity owning one picture capture (stream id 1) of one colour.
class ColourSource final : public Entity, public HasVideoCaptures {
public:
    // Id and uuid go into the stream before the capture is built, because the capture's
    // constructor is given that stream. The picture is one solid colour, so stretching its 8 x 8
    // pixels over a larger rectangle still gives exact values to compare.
    ColourSource(SceneHost* host, CaptureEngine* engine, u8 r, u8 g, u8 b) : Entity(host, nullptr) {
        stream.id = 1;
        stream.uuid = generate_uuid();
        capture = std::make_unique<test::PictureCapture>(engine, stream, test::solid_picture(8, 8, r, g, b, 255));
    }
    std::vector<VideoCaptureInfo> getVideoCaptures() override {
        return {VideoCaptureInfo{capture.get(), capture->getCaptureUuid(), 1, "Picture"}};
    }
    // Only id 1 exists here; any other id gives null, and getStreamSettings answers the same way.
    VideoCaptureBase* getVideoCapture(i32 id) override { return id == 1 ? capture.get() : nullptr; }
    // The Entity:: qualifier matters: an unqualified call would come back to this override and
    // recurse without end. The same holds for getUuid.
    std::string getName() override { return Entity::getName(); }
    Uuid getUuid() override { return Entity::getUuid(); }
    std::vector<std::pair<i32, std::string>> getStreams() override { return {{1, ""}}; }
    bool isValid() override { return true; }
    Vec2i getStreamTextureSize(i32) override { return Vec2i{8, 8}; }
    Config::PanoramaVideoStream* getStreamSettings(i32 id) override { return id == 1 ? &stream : nullptr; }

    // Declared before the capture, so it is destroyed after it.
    Config::PanoramaVideoStream stream;
    std::unique_ptr<test::PictureCapture> capture;
};

// Sets only the capture and the target rectangle; the other fields keep their defaults. The
// rectangle is in pixels of the composition, not of the source.
Config::VideoCompositionSource source_at(const Uuid& capture, Vec2i origin, Vec2i size) {
    Config::VideoCompositionSource s;
    s.video_src_uuid = capture;
    s.origin_px = origin;
    s.size_px = size;
    return s;
}

// Fixture whose root entity owns the sources and compositions a test adds. The raw pointers handed
// to tests stay good until TearDown clears the scenes.
class VideoCompositionTest : public test::VideoGlTest {
protected:
    void SetUp() override {
        VideoGlTest::SetUp();
        scene.manager.init(&scene);
        root = scene.manager.getActiveScene()->getRootEntity();
        register_video_composition_entity_kind();
    }
    void TearDown() override {
        scene.manager.clearScenes();
        // An empty registration replaces the one from SetUp, so the kind does not stay registered
        // for later tests in the same process. The entities made through it are already gone by
        // then.
        register_entity_kind(Config::EntityType::video_composition, {});
    }
    Uuid addSource(const char* name, u8 r, u8 g, u8 b) {
        Config::EntitySettings record;
        record.id = name;
        auto source = std::make_unique<ColourSource>(&scene, &engine, r, g, b);
        // Read before the move below, which leaves source null.
        const Uuid uuid = source->capture->getCaptureUuid();
        root->addChild(std::move(source), record);
        return uuid;
    }
    VideoComposition* addComposition(Vec2i size, std::vector<Config::VideoCompositionSource> sources) {
        Config::EntitySettings record;
        record.id = "composition";
        record.type = Config::EntityType::video_composition;
        record.typeData.video_composition.composition_size_px = size;
        record.typeData.video_composition.sources = std::move(sources);
        std::unique_ptr<Entity> made = instantiate_entity(&scene, &record, 2);
        auto* composition = dynamic_cast<VideoComposition*>(made.get());
        // EXPECT and not ASSERT, since a fatal gtest assertion returns void and this helper
        // returns a pointer.
        EXPECT_NE(composition, nullptr);
        root->addChild(std::move(made), record);
        return composition;
    }
    // Rebuilds the capture register before the update, so that captures added since the last frame
    // can be found by uuid when the composition draws. The finish lets the GL work complete before
    // a test reads pixels.
    void frame() {
        scene.reg.rebuild(scene.manager);
        scene.manager.update(nullptr, nullptr, 0);
        gl_finish();
    }
    // Rows in texture order: row 0 is the first row, where origins count from.
    static test::Picture picture(const Texture& t) { return test::Picture{t.getWidth(), t.getHeight(), test::read_rgba(t)}; }
    // Colour as text, so a failed comparison prints all three channels at once. Alpha is left out
    // and has to be checked on its own.
    static std::string rgb(const test::Picture& p, i32 x, i32 y) {
        const u8* px = p.at(x, y);
        return std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
    }

    Entity* root = nullptr;
};

TEST_F(VideoCompositionTest, ANewCompositionIsAnOpaqueBlackPictureOfferedAsACapture) {
    VideoComposition* composition = addComposition(Vec2i{1920, 1080}, {});
    EXPECT_STREQ(composition->getTypeName(), "Video Composition");
    frame();
    const Texture t = composition->getTexture();
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.getSize(), (Vec2i{1920, 1080}));
    const test::Picture p = picture(t);
    EXPECT_EQ(rgb(p, 0, 0), "0,0,0");
    // The last pixel of the 1920 x 1080 picture; byte 3 is its alpha.
    EXPECT_EQ(p.at(1919, 1079)[3], 255);

    VideoCaptureBase* capture = composition->getVideoCapture(0);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->getCaptureUuid(), composition->getSettings()->typeData.video_composition.capture_uuid);
    const auto streams = composition->getStreams();
    ASSERT_EQ(streams.size(), 1u);
    Config::PanoramaVideoStream* stream = composition->getStreamSettings(streams[0].first);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->typeData.video.capture.impl, Config::PanoramaVideoStreamCaptureVideoType::video_composition);
    // Through the register, as any user of the capture sees it.
    EXPECT_EQ(scene.reg.getCaptureTexture(capture->getCaptureUuid()).getGlNameConst(), t.getGlNameConst());
}

TEST_F(VideoCompositionTest, SourcesSideBySideLaterOnesOnTopAndTheBackgroundElsewhere) {
    const Uuid red = addSource("red", 255, 0, 0);
    const Uuid green = addSource("green", 0, 255, 0);
    const Uuid blue = addSource("blue", 0, 0, 255);
    VideoComposition* composition =
        addComposition(Vec2i{64, 32}, {source_at(red, {0, 0}, {32, 16}), source_at(green, {32, 0}, {32, 16}),
                                       source_at(blue, {24, 8}, {16, 8}), source_at(generate_uuid(), {0, 16}, {64, 16}),
                                       source_at(Uuid{}, {0, 24}, {8, 8})});
    // White differs from the black default and from all three sources, so an uncovered pixel
    // cannot be mistaken for anything else.
    composition->getSettings()->typeData.video_composition.clear_color = Vec4{1, 1, 1, 1};
    frame();
    const test::Picture p = picture(composition->getTexture());
    struct Case {
        i32 x;
        i32 y;
        const char* expected;
    };
    // Blue covers x 24..39 and y 8..15, across the red and green border at x 32. Thus (26, 10) and
    // (38, 14) are blue, while (22, 10) and (42, 10) just beside it keep red and green. The last
    // row lies in the rectangles of the unknown and the empty uuid, which must leave the
    // background visible.
    const Case cases[] = {
        {2, 2, "255,0,0"},      {30, 2, "255,0,0"},     {34, 2, "0,255,0"},  {62, 14, "0,255,0"},
        {26, 10, "0,0,255"},    {38, 14, "0,0,255"},    {22, 10, "255,0,0"}, {42, 10, "0,255,0"},
        {2, 18, "255,255,255"}, {60, 30, "255,255,255"}, {2, 30, "255,255,255"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rgb(p, c.x, c.y), c.expected) << "pixel " << c.x << "," << c.y;
    }

    // Moving blue to the front of the list puts it under red and green.
    auto& sources = composition->getSettings()->typeData.video_composition.sources;
    // Brings element 2 to the front and shifts the first two back: red, green, blue becomes blue,
    // red, green. The reference points into the live settings, so the next frame draws the new
    // order.
    std::rotate(sources.begin(), sources.begin() + 2, sources.begin() + 3);
    frame();
    const test::Picture q = picture(composition->getTexture());
    EXPECT_EQ(rgb(q, 26, 10), "255,0,0");
    EXPECT_EQ(rgb(q, 38, 14), "0,255,0");
}

TEST_F(VideoCompositionTest, ANewSizeRecreatesThePictureAndRectanglesKeepTheirPixels) {
    const Uuid red = addSource("red", 255, 0, 0);
    VideoComposition* composition = addComposition(Vec2i{32, 16}, {source_at(red, {8, 4}, {8, 4})});
    frame();
    const u32 first = composition->getTexture().getGlNameConst();
    composition->getSettings()->typeData.video_composition.composition_size_px = Vec2i{64, 32};
    frame();
    // A different GL name shows that a new texture was made.
    EXPECT_NE(composition->getTexture().getGlNameConst(), first);
    const test::Picture p = picture(composition->getTexture());
    ASSERT_EQ(p.width, 64);
    // Red still covers x 8..15 and y 4..7. Had it grown with the composition it would start at
    // (16, 8), and this pixel would be black.
    EXPECT_EQ(rgb(p, 9, 5), "255,0,0");
    EXPECT_EQ(rgb(p, 17, 5), "0,0,0");

    // Sizes from edited files are kept to what a texture can have.
    composition->getSettings()->typeData.video_composition.composition_size_px = Vec2i{0, -3};
    frame();
    EXPECT_EQ(composition->getTexture().getSize(), (Vec2i{1, 1}));
    // Each side is limited separately: the width drops to 16384 while the height of 2 is
    // untouched.
    composition->getSettings()->typeData.video_composition.composition_size_px = Vec2i{100000, 2};
    frame();
    EXPECT_EQ(composition->getTexture().getSize(), (Vec2i{16384, 2}));
}

TEST_F(VideoCompositionTest, ItsOwnCaptureIsRefusedAsASource) {
    const Uuid red = addSource("red", 255, 0, 0);
    VideoComposition* composition = addComposition(Vec2i{64, 16}, {source_at(red, {0, 0}, {32, 16})});
    const Uuid own = composition->getSettings()->typeData.video_composition.capture_uuid;
    EXPECT_FALSE(composition->acceptsSource(own));
    EXPECT_TRUE(composition->acceptsSource(red));
    // Written straight into the list without asking acceptsSource, so drawing itself has to leave
    // this source out.
    composition->getSettings()->typeData.video_composition.sources.push_back(source_at(own, {32, 0}, {32, 16}));
    // The first frame leaves red in the left half; were the picture read
    // into itself, the second frame would copy that red into the right half.
    frame();
    frame();
    const test::Picture p = picture(composition->getTexture());
    EXPECT_EQ(rgb(p, 4, 4), "255,0,0");
    // The telling pixel: a 64 wide picture squeezed into 32 columns from x 32 would show its
    // column 8 here, which is red.
    EXPECT_EQ(rgb(p, 36, 4), "0,0,0");
    EXPECT_EQ(rgb(p, 60, 12), "0,0,0");
}

} // namespace
} // namespace Kavo
