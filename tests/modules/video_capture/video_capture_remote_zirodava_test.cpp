// Remote streamer captures on real GL: one video of a packed frame drawn out
// of the decoded picture (a pattern texture here), pixel-exact in packed and
// full-extent modes with and without mirroring, the focus composite's size,
// names by mode, the request's change flag, and rectangles from the stream
// that are inverted or empty.

#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "picture_source.h"
#include "test_host.h"

namespace Kavo {
namespace {

using test::packed_entry;
using test::packed_metadata;

class RemoteCaptureTest : public test::GlCaptureTest {
protected:
    void SetUp() override { source.picture = test::pattern_texture(Vec2i{1280, 360}); }

    std::unique_ptr<VideoCaptureRemoteZirodava> make(RemoteStreamMode mode, u8 index = 1) {
        auto capture = VideoCaptureRemoteZirodava::create(&engine, remote_capture_uuid(owner, index), &stream,
                                                          &source, mode, 2);
        capture->beginFrame(&stream);
        return capture;
    }
    Texture read(VideoCaptureRemoteZirodava& capture) {
        ImageTransferApi* transfer = capture.getImageTransfer(&stream);
        return transfer->getTexture(stream.typeData.video.image_transfer, false);
    }

    test::PictureTransfer source;
    Config::PanoramaVideoStream stream;
    Uuid owner = generate_uuid();
};

TEST_F(RemoteCaptureTest, PackedModeShowsExactlyTheRegion) {
    auto capture = make(RemoteStreamMode::Packed);
    EXPECT_EQ(capture->getUuidStreamIndex(), 1);
    EXPECT_EQ(capture->getStreamId(), 2);
    EXPECT_STREQ(capture->getName(), "Stream 1");
    capture->setPacking(RemoteStreamMode::Packed, 1, {},
                        packed_metadata({packed_entry(0, 0, {0, 0, 640, 360}, {0, 0, 640, 360}),
                                packed_entry(1, 0, {640, 0, 1280, 360}, {640, 0, 1280, 360})}));
    const Texture texture = read(*capture);
    ASSERT_EQ(texture.getWidth(), 640);
    ASSERT_EQ(texture.getHeight(), 360);
    EXPECT_EQ(stream.typeData.video.width, 640);
    EXPECT_EQ(stream.typeData.video.height, 360);
    const std::vector<u8> rgba = test::read_rgba(texture);
    for (i32 y = 0; y < 360; y += 7) {
        for (i32 x = 0; x < 640; x += 5) {
            const u8* p = test::texel(rgba, 640, x, y);
            const i32 sx = x + 640;
            ASSERT_EQ(p[0], sx % 256) << x << "," << y;
            ASSERT_EQ(p[1], y % 256) << x << "," << y;
            ASSERT_EQ(p[2], (sx + y) / 256) << x << "," << y;
        }
    }
    ASSERT_TRUE(capture->getPackedViewport().has_value());
    EXPECT_EQ(capture->getPackedViewport()->region[0], 640);
    EXPECT_EQ(source.textureReads, 1);
    read(*capture);
    EXPECT_EQ(source.textureReads, 1) << "one draw per frame";
    capture->beginFrame(&stream);
    read(*capture);
    EXPECT_EQ(source.textureReads, 2);

    ImageTransferApi* transfer = capture->getImageTransfer(&stream);
    EXPECT_STREQ(transfer->getFormatName(), "Remote Zirodava");
    EXPECT_FALSE(transfer->getLastUploadedMetadata().has_value());
    EXPECT_EQ(transfer->getNewFrameSignal(), &source.signal);
    EXPECT_EQ(transfer->takeNewFrameCount(), 0);
}

// A source whose picture stopped changing for the stream's timeout: the
// source's drop detector paints its card into the capture's own texture, not
// the packed region; a changing picture shows the region again.
TEST_F(RemoteCaptureTest, StalledSourcePaintsNoSignalIntoItsOwnTexture) {
    source.detector = GpuDropDetector::create(host);
    ASSERT_NE(source.detector, nullptr);
    r64 now = 100.0;
    source.detector->setClock([&now] { return now; });
    auto capture = make(RemoteStreamMode::Packed);
    capture->setPacking(RemoteStreamMode::Packed, 1, {},
                        packed_metadata({packed_entry(0, 0, {0, 0, 640, 360}, {0, 0, 640, 360}),
                                         packed_entry(1, 0, {640, 0, 1280, 360}, {640, 0, 1280, 360})}));
    const ImageTransferSettings& settings = stream.typeData.video.image_transfer;
    source.detector->update(source.picture, settings, true);
    source.detector->update(source.picture, settings, false); // reads the first result: a change now
    const std::vector<u8> live = test::read_rgba(read(*capture));
    ASSERT_EQ(live.size(), static_cast<size_t>(640) * 360 * 4);
    now += 10.0; // far beyond black_frame_timeout_ms, no new picture
    source.detector->update(source.picture, settings, false);
    ASSERT_FALSE(source.detector->isSignalPresent(settings));
    capture->beginFrame(&stream);
    const std::vector<u8> card = test::read_rgba(read(*capture));
    ASSERT_EQ(card.size(), live.size());
    size_t differing = 0;
    for (size_t i = 0; i < card.size(); i += 4) {
        differing += card[i] != live[i] || card[i + 1] != live[i + 1] || card[i + 2] != live[i + 2] ? 1 : 0;
    }
    EXPECT_GT(differing, card.size() / 4 / 10) << "the card covers the picture";
    EXPECT_EQ(source.textureReads, 1) << "the stalled picture is not drawn again";
}

// A packed frame that holds one video alone, 1:1, is shown as the decoded
// picture itself (no pass over every pixel); a stalled source's card is
// shown from a texture of the capture's own; a frame packed with a second
// video, or a picture without the mip levels the video asks for, is drawn
// out again.
TEST_F(RemoteCaptureTest, AWholePictureIsSharedAndAStalledOneShowsTheCardFromItsOwnTexture) {
    source.picture = test::pattern_texture(Vec2i{640, 360});
    const std::vector<u8> picture = test::read_rgba(source.picture);
    stream.typeData.video.image_transfer.generate_mipmaps = false;
    source.detector = GpuDropDetector::create(host);
    ASSERT_NE(source.detector, nullptr);
    r64 now = 100.0;
    source.detector->setClock([&now] { return now; });
    const ImageTransferSettings& settings = stream.typeData.video.image_transfer;
    source.detector->update(source.picture, settings, true);
    source.detector->update(source.picture, settings, false);

    auto capture = make(RemoteStreamMode::Packed);
    capture->setPacking(RemoteStreamMode::Packed, 0, {},
                        packed_metadata({packed_entry(0, 0, {0, 0, 640, 360}, {0, 0, 640, 360})}));
    Texture shown = read(*capture);
    EXPECT_EQ(shown.getGlName(), source.picture.getGlName()) << "the decoded picture itself";
    EXPECT_EQ(capture->getTexture().getGlName(), source.picture.getGlName());
    EXPECT_EQ(stream.typeData.video.width, 640);
    EXPECT_EQ(stream.typeData.video.height, 360);
    EXPECT_EQ(test::read_rgba(shown), picture);

    now += 10.0; // the source stalls
    source.detector->update(source.picture, settings, false);
    ASSERT_FALSE(source.detector->isSignalPresent(settings));
    capture->beginFrame(&stream);
    shown = read(*capture);
    EXPECT_NE(shown.getGlName(), source.picture.getGlName());
    ASSERT_EQ(shown.getWidth(), 640);
    ASSERT_EQ(shown.getHeight(), 360);
    EXPECT_NE(test::read_rgba(shown), picture) << "the card is shown";

    source.detector.reset(); // pictures again, now two videos in the frame
    source.picture = test::pattern_texture(Vec2i{640, 360});
    capture->setPacking(RemoteStreamMode::Packed, 1, {},
                        packed_metadata({packed_entry(0, 0, {0, 0, 320, 360}, {0, 0, 320, 360}),
                                         packed_entry(1, 0, {320, 0, 640, 360}, {320, 0, 640, 360})}));
    capture->beginFrame(&stream);
    shown = read(*capture);
    EXPECT_NE(shown.getGlName(), source.picture.getGlName());
    ASSERT_EQ(shown.getWidth(), 320);
    const std::vector<u8> rgba = test::read_rgba(shown);
    for (i32 y = 0; y < 360; y += 11) {
        for (i32 x = 0; x < 320; x += 7) {
            ASSERT_EQ(test::texel(rgba, 320, x, y)[0], (x + 320) % 256) << x << "," << y;
        }
    }

    // Mip levels asked for that the source's picture lacks: drawn out, with levels.
    stream.typeData.video.image_transfer.generate_mipmaps = true;
    ASSERT_NE(source.picture.getFilter(), TextureFilter::LinearMipmap);
    capture->setPacking(RemoteStreamMode::Packed, 0, {},
                        packed_metadata({packed_entry(0, 0, {0, 0, 640, 360}, {0, 0, 640, 360})}));
    capture->beginFrame(&stream);
    shown = read(*capture);
    EXPECT_NE(shown.getGlName(), source.picture.getGlName());
    EXPECT_EQ(shown.getFilter(), TextureFilter::LinearMipmap);
    EXPECT_EQ(test::read_rgba(shown), picture);
}

TEST_F(RemoteCaptureTest, FullExtentPlacesTheRegionInsideItsExtentAndMirrors) {
    const struct Case {
        u8 flags;
        i32 x;
    } cases[] = {{0x20, 40}, {0x20 | 0x40, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        auto capture = make(RemoteStreamMode::FullExtent);
        capture->setPacking(RemoteStreamMode::FullExtent, 0, {},
                            packed_metadata({packed_entry(1, c.flags, {600, -20, 1300, 380}, {640, 0, 1280, 360})}));
        const Texture texture = read(*capture);
        ASSERT_EQ(texture.getWidth(), 700);
        ASSERT_EQ(texture.getHeight(), 400);
        const std::vector<u8> rgba = test::read_rgba(texture);
        const u8* inside = test::texel(rgba, 700, c.x + 10, 20 + 5);
        EXPECT_EQ(inside[0], (640 + 10) % 256);
        EXPECT_EQ(inside[1], 5);
        const u8* corner = test::texel(rgba, 700, c.x, 20);
        EXPECT_EQ(corner[0], 640 % 256);
        EXPECT_EQ(corner[1], 0);
        for (const Vec2i black : {Vec2i{c.x - 1, 30}, Vec2i{c.x + 640, 30}, Vec2i{100, 19}, Vec2i{100, 380}}) {
            const u8* p = test::texel(rgba, 700, black.x, black.y);
            EXPECT_EQ(p[0] + p[1] + p[2], 0) << black.x << "," << black.y;
        }
    }
}

TEST_F(RemoteCaptureTest, FocusCompositeSizes) {
    const struct Case {
        Vec2i main;
        Vec2i widest;
        Vec2i size;
    } cases[] = {
        {{1920, 1080}, {3840, 2160}, {3840, 2160}},
        {{1920, 1080}, {1000, 1000}, {992, 558}},
        {{1920, 1080}, {10, 10}, {16, 9}},
        {{0, 1080}, {500, 400}, {500, 400}},
    };
    for (const Case& c : cases) {
        const Vec2i size = focus_composite_size(c.main, c.widest);
        EXPECT_EQ(size.x, c.size.x);
        EXPECT_EQ(size.y, c.size.y);
    }
    // Drawn: the base stretched, the widest tile blended in at its place.
    auto capture = make(RemoteStreamMode::FocusRegionComposite);
    EXPECT_STREQ(capture->getName(), "Focus Region Composite 1");
    capture->setPacking(RemoteStreamMode::FocusRegionComposite, 2, {0, 1},
                        packed_metadata({packed_entry(1, 0x80, {0, 0, 200, 100}, {0, 0, 100, 100}),
                                packed_entry(1, 0x80, {0, 0, 1000, 1000}, {100, 0, 300, 200}),
                                packed_entry(1, 0, {0, 0, 1920, 1080}, {640, 0, 1280, 360})}));
    const Texture texture = read(*capture);
    EXPECT_EQ(texture.getWidth(), 992);
    EXPECT_EQ(texture.getHeight(), 558);
}

TEST_F(RemoteCaptureTest, FocusTilesAreBlendedOverTheBaseAtTheirPlace) {
    // Base: frame texels (0, 0)-(200, 100) stretched to 400 x 200. Tile: frame texels
    // (100, 50)-(300, 150), at full scale, placed at (100, 50) of its 400 x 200 extent.
    auto capture = make(RemoteStreamMode::FocusRegionComposite);
    capture->setPacking(RemoteStreamMode::FocusRegionComposite, 1, {0},
                        packed_metadata({packed_entry(1, 0x80, {0, 0, 400, 200}, {100, 50, 300, 150}),
                                packed_entry(1, 0, {0, 0, 200, 100}, {0, 0, 200, 100})}));
    const Texture texture = read(*capture);
    ASSERT_EQ(texture.getWidth(), 400);
    ASSERT_EQ(texture.getHeight(), 200);
    const std::vector<u8> rgba = test::read_rgba(texture);
    // Inside the tile, beyond its 10-texel fade: the tile's texels exactly.
    for (const Vec2i p : {Vec2i{200, 100}, Vec2i{111, 61}, Vec2i{288, 138}}) {
        const u8* t = test::texel(rgba, 400, p.x, p.y);
        EXPECT_EQ(t[0], p.x % 256) << p.x << "," << p.y;
        EXPECT_EQ(t[1], p.y) << p.x << "," << p.y;
    }
    // Outside the tile: the base, twice as large.
    const u8* b = test::texel(rgba, 400, 41, 21);
    EXPECT_NEAR(b[0], 20, 1);
    EXPECT_NEAR(b[1], 10, 1);
}

TEST_F(RemoteCaptureTest, NamesRequestsAndBadRectangles) {
    auto capture = make(RemoteStreamMode::Packed, 7);
    capture->setPacking(RemoteStreamMode::Inactive, 0, {},
                        packed_metadata({packed_entry(7, 0, {0, 0, 10, 10}, {0, 0, 10, 10})}));
    EXPECT_STREQ(capture->getName(), "Inactive");
    EXPECT_EQ(read(*capture).getWidth(), 1) << "inactive: nothing drawn";
    capture->setPacking(RemoteStreamMode::FullExtent, 0, {},
                        packed_metadata({packed_entry(7, 0x20, {0, 0, 10, 10}, {0, 0, 10, 10})}));
    EXPECT_STREQ(capture->getName(), "Stream 7");

    // An inverted region, an index outside the list and no metadata draw nothing.
    capture->beginFrame(&stream);
    capture->setPacking(RemoteStreamMode::Packed, 0, {},
                        packed_metadata({packed_entry(7, 0, {0, 0, 10, 10}, {300, 300, 100, 100})}));
    EXPECT_EQ(read(*capture).getWidth(), 1);
    capture->setPacking(RemoteStreamMode::Packed, 3, {},
                        packed_metadata({packed_entry(7, 0, {0, 0, 10, 10}, {0, 0, 10, 10})}));
    EXPECT_FALSE(capture->getPackedViewport().has_value());
    capture->update(CaptureUpdateParams{}, &stream);
    capture->setPacking(RemoteStreamMode::Packed, 0, {}, OptionalFrameMetadata::none());
    capture->update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(read(*capture).getWidth(), 1);
    EXPECT_FALSE(capture->getPackedViewport().has_value());

    EXPECT_TRUE(capture->isVideoRequestChanged()) << "a new capture asks once";
    capture->clearVideoRequestChanged();
    capture->setVideoRequest(Vec4i{0, 0, 0, 0}, 0.000009f);
    EXPECT_FALSE(capture->isVideoRequestChanged());
    capture->setVideoRequest(Vec4i{0, 0, 0, 0}, 0.5f);
    EXPECT_TRUE(capture->isVideoRequestChanged());
    capture->clearVideoRequestChanged();
    capture->setVideoRequest(Vec4i{0, 1, 0, 0}, 0.5f);
    EXPECT_TRUE(capture->isVideoRequestChanged());
    EXPECT_EQ(capture->getVideoRequestRegion().y, 1);

    capture->accumulateVisibleRegion(Vec4i{100, 200, 100, 200}, 0.25f);
    capture->accumulateVisibleRegion(Vec4i{50, 150, 150, 300}, 0.5f);
    EXPECT_EQ(capture->getVisibleRegion().x, 50);
    EXPECT_EQ(capture->getVisibleRegion().y, 200);
    EXPECT_EQ(capture->getVisibleRegion().w, 300);
    EXPECT_FLOAT_EQ(capture->getScreenOccupation(), 0.5f);
    capture->beginFrame(&stream);
    capture->accumulateVisibleRegion(Vec4i{1, 2, 3, 4}, 0.1f);
    EXPECT_EQ(capture->getVisibleRegion().x, 1);
    EXPECT_FLOAT_EQ(capture->getScreenOccupation(), 0.1f);
    // What the last frame showed stays until the next report; a frame in which
    // no renderer showed the video (hidden) leaves nothing of it visible.
    capture->beginFrame(&stream);
    EXPECT_FLOAT_EQ(capture->getScreenOccupation(), 0.1f);
    capture->beginFrame(&stream);
    EXPECT_EQ(capture->getScreenOccupation(), 0.0f);
    EXPECT_EQ(capture->getVisibleRegion().y, 0);
}

} // namespace
} // namespace Kavo
