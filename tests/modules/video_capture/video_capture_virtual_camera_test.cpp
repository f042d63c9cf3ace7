// The virtual camera capture on real GL: the entity's rendered textures
// handed out without a copy and fetched anew at each call, nothing before
// the entity sets itself as the source, the names per owner kind, and the
// upload times that update stamps.
#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "modules/video_capture/video_capture_virtual_camera.h"
#include "picture_source.h"

namespace Kavo {
namespace {

using VirtualCameraCaptureTest = test::GlCaptureTest;

// An entity that renders two textures; the test swaps them as rendering would.
class FakeRenderingEntity : public HasDownloader {
public:
    Texture getDownloadTexture(i32 selector) override {
        ++calls;
        return selector == 0 ? colour : selector == 1 ? second : Texture();
    }
    Texture colour;
    Texture second;
    i32 calls = 0;
};

TEST_F(VirtualCameraCaptureTest, HandsOutWhatTheEntityRenderedLast) {
    const Uuid uuid = generate_uuid();
    VideoCaptureVirtualCamera capture(&engine, uuid, false);
    EXPECT_STREQ(capture.getName(), "Virtual Camera");
    EXPECT_EQ(capture.getStreamId(), 0);
    EXPECT_EQ(capture.getCaptureUuid(), uuid);
    ImageTransferApi* transfer = capture.getImageTransfer(nullptr);
    ASSERT_NE(transfer, nullptr);
    const ImageTransferSettings settings;

    // No source yet: no picture, no size, nothing crashes.
    EXPECT_FALSE(transfer->getTexture(settings, false).isValid());
    EXPECT_EQ(transfer->getSize(), (Vec2i{0, 0}));
    EXPECT_TRUE(transfer->swapTextures(settings, 0.0));

    FakeRenderingEntity entity;
    entity.colour = test::pattern_texture({96, 54});
    entity.second = test::pattern_texture({16, 8});
    capture.setTextureSource(&entity);
    EXPECT_EQ(transfer->getTexture(settings, false).getGlName(), entity.colour.getGlNameConst()) << "no copy";
    EXPECT_EQ(transfer->getTexture(settings, true).getGlName(), entity.second.getGlNameConst());
    EXPECT_EQ(transfer->getWidth(), 96);
    EXPECT_EQ(transfer->getHeight(), 54);

    // A new rendering (another size) shows at the next call; the capture keeps nothing.
    entity.colour = test::pattern_texture({40, 30});
    EXPECT_EQ(transfer->getTexture(settings, false).getGlName(), entity.colour.getGlNameConst());
    EXPECT_EQ(transfer->getSize(), (Vec2i{40, 30}));

    EXPECT_FALSE(transfer->getLastUploadedMetadata().has_value());
    EXPECT_EQ(transfer->getNewFrameSignal(), nullptr);
    EXPECT_EQ(transfer->takeNewFrameCount(), 0);
    EXPECT_EQ(transfer->getDropDetector(), nullptr);
    EXPECT_EQ(transfer->getFrameInterval(), 0.0f);
}

TEST_F(VirtualCameraCaptureTest, NamesPerOwnerKindAndUpdateStampsTheUploadTimes) {
    VideoCaptureVirtualCamera camera(&engine, generate_uuid(), false);
    VideoCaptureVirtualCamera persistence(&engine, generate_uuid(), true);
    EXPECT_STREQ(camera.getImageTransfer(nullptr)->getFormatName(), "Virtual Camera");
    EXPECT_STREQ(persistence.getImageTransfer(nullptr)->getFormatName(), "Persistence Map");
    EXPECT_STREQ(persistence.getName(), "Virtual Camera");

    ImageTransferApi* transfer = camera.getImageTransfer(nullptr);
    const r64 created = transfer->getLastPushTime();
    EXPECT_EQ(transfer->getLastUploadTime(), created);
    {
        ImageTransferStatistics statistics = transfer->getStatistics();
        EXPECT_FALSE(statistics.receiving) << "never reported live";
        ASSERT_NE(statistics.frameTimeHistory, nullptr);
        auto history = statistics.frameTimeHistory->lock();
        ASSERT_EQ(history->len, 200);
        EXPECT_EQ((*history)[0], created);
        EXPECT_EQ((*history)[199], created);
    }
    // The clock must move for the stamp to show: wait for the next tick.
    while (time_now_seconds() == created) {
    }
    camera.update(CaptureUpdateParams{}, nullptr);
    EXPECT_GT(transfer->getLastPushTime(), created);
    EXPECT_EQ(transfer->getLastUploadTime(), transfer->getLastPushTime());
}

} // namespace
} // namespace Kavo
