// The video composition capture on real GL: the placeholder before the first
// picture, the handed-over texture without a copy, the arrival history and
// the smoothed interval.
#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "picture_source.h"
#include "modules/video_capture/video_capture_video_composition.h"

namespace Kavo {
namespace {

using CompositionCaptureTest = test::GlCaptureTest;

TEST_F(CompositionCaptureTest, KeepsTheHandedTextureAndMeasuresItsRate) {
    const Uuid uuid = generate_uuid();
    VideoCaptureVideoComposition capture(&engine, uuid);
    EXPECT_STREQ(capture.getName(), "Video Composition");
    EXPECT_EQ(capture.getStreamId(), 0);
    EXPECT_EQ(capture.getCaptureUuid(), uuid);
    // The transfer is asked for without a stream, as this capture is built from a uuid and has no
    // stream settings.
    ImageTransferApi* transfer = capture.getImageTransfer(nullptr);
    ASSERT_NE(transfer, nullptr);
    const ImageTransferSettings settings;
    EXPECT_STREQ(transfer->getFormatName(), "Video Composition");
    EXPECT_EQ(transfer->getSize(), (Vec2i{1, 1})) << "a 1 x 1 placeholder before the first picture";
    EXPECT_FALSE(transfer->getStatistics().receiving);
    EXPECT_EQ(transfer->getFrameInterval(), 0.0f);
    // The swap succeeds even with only the placeholder to show.
    EXPECT_TRUE(transfer->swapTextures(settings, 0.0));
    EXPECT_FALSE(transfer->getLastUploadedMetadata().has_value());

    const Texture picture = test::pattern_texture({64, 32});
    // The test's texture and the capture's must carry the same GL name, which a copy could not.
    capture.setTexture(picture);
    EXPECT_EQ(transfer->getTexture(settings, false).getGlName(), picture.getGlNameConst()) << "no copy";
    EXPECT_FALSE(transfer->getTexture(settings, true).isValid()) << "no second picture";
    EXPECT_EQ(transfer->getWidth(), 64);
    EXPECT_EQ(transfer->getHeight(), 32);
    EXPECT_TRUE(transfer->getStatistics().receiving);

    // Each new interval is half the new gap plus half the old value.
    const r32 first = transfer->getFrameInterval();
    // Taken before the second hand-over, so the gap is measured between the capture's own two
    // stamps and not with a clock read in the test.
    const r64 before = transfer->getLastPushTime();
    capture.setTexture(picture);
    const r64 gap = transfer->getLastPushTime() - before;
    // For example, a gap of 0.04 after an interval of 0.10 gives 0.02 + 0.05 = 0.07. The tolerance
    // also covers the interval being an r32 while the times are r64.
    EXPECT_NEAR(transfer->getFrameInterval(), gap * 0.5 + first * 0.5, 1e-3);
    EXPECT_EQ(transfer->getLastUploadTime(), transfer->getLastPushTime());
    ImageTransferStatistics statistics = transfer->getStatistics();
    ASSERT_NE(statistics.frameTimeHistory, nullptr);
    // The history is shared behind a lock, which is held until the test ends.
    auto history = statistics.frameTimeHistory->lock();
    EXPECT_EQ(history->len, 200) << "200 entries, the oldest dropped";
    // New arrivals go in at the end, so the latest is at index 199.
    EXPECT_EQ((*history)[199], transfer->getLastPushTime());
}

} // namespace
} // namespace Kavo
