// The encoder-test capture on real GL: the plasma generator renders an
// animated picture of the configured size; a generator change restarts the
// count; the sync thread ticks the frame signal while enabled.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "capture_test_support.h"
#include "modules/video_capture/video_capture_encoder_test.h"
#include "modules/video_capture/video_capture_factory.h"

namespace Kavo {
namespace {

class EncoderTestCaptureTest : public test::GlCaptureTest {
protected:
    void SetUp() override {
        Config::PanoramaVideoStream stream;
        stream.id = 9;
        stream.type = Config::PanoramaVideoStreamType::video;
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::encoder_test;
        stream.typeData.video.capture.implData.encoder_test.size_px = {64, 32};
        settings.streams.push_back(stream);
    }
    Config::PanoramaVideoStream& stream() { return settings.streams[0]; }
    Config::PanoramaVideoStreamCaptureVideoEncoderTest& input() {
        return stream().typeData.video.capture.implData.encoder_test;
    }
    std::vector<u8> picture(VideoCaptureBase& capture) {
        return test::read_rgba(
            capture.getImageTransfer(&stream())->getTexture(stream().typeData.video.image_transfer, false));
    }
    Config::PanoramaVideoSettings settings;
    CaptureUpdateParams frame{1.0 / 30.0, 0.0, nullptr};
};

TEST_F(EncoderTestCaptureTest, PlasmaAnimatesAndAGeneratorChangeRestartsTheCount) {
    auto capture = instance_video_capture(&engine, stream().id, &owner, settings);
    ASSERT_NE(capture, nullptr);
    EXPECT_STREQ(capture->getName(), "Encoder Test");
    auto& generator = *static_cast<VideoCaptureEncoderTest*>(capture.get());

    capture->update(frame, &stream());
    EXPECT_EQ(generator.getFrameNumber(), 1);
    EXPECT_EQ(stream().typeData.video.width, 64);
    EXPECT_EQ(stream().typeData.video.height, 32);
    const std::vector<u8> first = picture(*capture);
    ASSERT_EQ(first.size(), 64u * 32u * 4u);
    std::set<u32> colours;
    for (size_t i = 0; i < first.size(); i += 4) {
        colours.insert(u32(first[i]) << 16 | u32(first[i + 1]) << 8 | first[i + 2]);
    }
    EXPECT_GT(colours.size(), 50u) << "a plasma, not a flat picture";
    for (i32 i = 0; i < 30; ++i) {
        capture->update(frame, &stream());
    }
    EXPECT_NE(picture(*capture), first) << "the picture moves with the generator time";

    input().size_px = {40, 20}; // the texture follows the size on the next update
    capture->update(frame, &stream());
    EXPECT_EQ(stream().typeData.video.width, 40);
    EXPECT_EQ(capture->getImageTransfer(&stream())->getSize().y, 20);

    input().generator_type = Config::GeneratorType::warehouse; // not built here: renders nothing
    capture->update(frame, &stream());
    EXPECT_EQ(generator.getFrameNumber(), 0);
    input().generator_type = Config::GeneratorType::plasma;
    capture->update(frame, &stream());
    EXPECT_EQ(generator.getFrameNumber(), 1);
}

TEST_F(EncoderTestCaptureTest, SyncTicksWhileEnabled) {
    input().enable_sync = true;
    input().sync_framerate = 1e9f; // clamped to 16000 per second
    VideoCaptureEncoderTest capture(&engine, &stream());
    capture.update(frame, &stream());
    ImageTransferApi* transfer = capture.getImageTransfer(&stream());
    NewFrameSignal* signal = transfer->getNewFrameSignal();
    ASSERT_NE(signal, nullptr);
    {
        std::unique_lock<std::mutex> lock(signal->mutex);
        ASSERT_TRUE(signal->condition.wait_for(lock, std::chrono::seconds(30), [&] { return signal->count >= 20; }))
            << "no sync ticks within 30 s";
    }
    EXPECT_GE(transfer->takeNewFrameCount(), 20);

    input().enable_sync = false; // the thread ends within this update
    capture.update(frame, &stream());
    transfer->takeNewFrameCount();
    EXPECT_EQ(transfer->takeNewFrameCount(), 0);
}

} // namespace
} // namespace Kavo
