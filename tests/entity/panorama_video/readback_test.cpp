// Read-back of a 2D video's picture through the texture downloader, whose
// thread needs a context shared with a window (X display).
#include <gtest/gtest.h>

#include "entity/panorama_video/panorama_video.h"
#include "utils/chrono.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

// The render thread draws in the window's context (the downloader's context
// shares with it), so the window is made current before any texture exists.
class ReadBackTest : public test::VideoGlTest {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(test::render_thread_with_gl());
        test::gl_test_window();
        gl = new test::TestHost();
    }
};

TEST_F(ReadBackTest, TwoDVideoPictureArrivesAfterAFewFrames) {
    const test::Picture picture = test::gradient_picture(16, 8);
    VideoCaptureMaker maker = [&](CaptureEngine* e, i32 id, CaptureOwner*, Config::PanoramaVideoSettings& pv)
        -> std::unique_ptr<VideoCaptureBase> {
        return std::make_unique<test::PictureCapture>(e, pv.streams[0], picture);
        (void)id;
    };
    Config::EntitySettings record =
        test::make_flat_video_record(Config::PanoramaVideoStreamCaptureVideoType::image);
    auto video = PanoramaVideo::create(&scene, &record, maker);
    EXPECT_FALSE(video->getDownloadTexture(1).isValid());
    EXPECT_EQ(video->getDownloadedImage().pixels, nullptr) << "nothing before the first update";
    UpdateParameters params;
    PanoramaVideo::DownloadedView view;
    i32 frames = 0;
    const r64 deadline = time_now_seconds() + 20.0;
    while (view.pixels == nullptr && time_now_seconds() < deadline) {
        video->update(&params, Mat4::identity());
        ++frames;
        view = video->getDownloadedImage();
        if (view.pixels == nullptr) {
            time_sleep_ms(5); // the download thread reads the previous conversion
        }
    }
    ASSERT_NE(view.pixels, nullptr) << "no picture read back within 20 s (" << frames << " frames)";
    EXPECT_GE(frames, 3) << "an image is offered three updates after its conversion at the earliest";
    EXPECT_TRUE(video->getDownloadTexture(0).isValid());
    ASSERT_EQ(view.width, 16);
    ASSERT_EQ(view.height, 8);
    for (i32 y = 0; y < 8; ++y) {
        for (i32 x = 0; x < 16; ++x) {
            for (i32 c = 0; c < 3; ++c) {
                ASSERT_EQ(view.pixels[(y * 16 + x) * 3 + c], picture.at(x, y)[c]) << x << "," << y << " channel " << c;
            }
        }
    }
}

} // namespace
} // namespace Kavo
