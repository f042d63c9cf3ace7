// The still-picture capture: loads once per path (relative to the project),
// serves the picture as its image and reports its size as the stream's.
#include <gtest/gtest.h>

#include <map>

#include "capture_test_support.h"
#include "modules/video_capture/video_capture_factory.h"
#include "modules/video_capture/video_capture_image.h"

namespace Kavo {
namespace {

// Pictures by path, made at once (the engine's factory fills them later).
class PictureEngine final : public test::FakeCaptureEngine {
public:
    using FakeCaptureEngine::FakeCaptureEngine;
    Texture loadPictureTexture(const std::string& path, const std::string&) override {
        loads.push_back(path);
        const auto found = sizes.find(path);
        const Vec2i size = found != sizes.end() ? found->second : Vec2i{1, 1};
        return Texture::create(size, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::LinearMipmap,
                               TextureWrap::ClampToEdge);
    }
    std::vector<std::string> loads;
    std::map<std::string, Vec2i> sizes;
};

class ImageCaptureTest : public test::GlCaptureTest {
protected:
    PictureEngine pictures{host};
};

TEST_F(ImageCaptureTest, LoadsEachPathOnceAndReportsThePictureSize) {
    pictures.projectPath = "/projects/demo/"; // the project folder, as the engine gives it
    pictures.sizes["/projects/demo/pics/a.png"] = {64, 32};
    pictures.sizes["/abs/b.jpg"] = {16, 8};
    Config::PanoramaVideoSettings settings;
    Config::PanoramaVideoStream stream;
    stream.id = 4;
    stream.type = Config::PanoramaVideoStreamType::video;
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::image;
    settings.streams.push_back(stream);
    Config::PanoramaVideoStream& s = settings.streams[0];
    auto capture = instance_video_capture(&pictures, s.id, &owner, settings);
    ASSERT_NE(capture, nullptr);
    EXPECT_STREQ(capture->getName(), "Image");

    // Nothing to load: no picture, size 0.
    capture->update(CaptureUpdateParams{}, &s);
    EXPECT_TRUE(pictures.loads.empty());
    EXPECT_FALSE(capture->getImageTransfer(&s)->getTexture(s.typeData.video.image_transfer, false).isValid());
    EXPECT_EQ(s.typeData.video.width, 0);

    s.typeData.video.capture.implData.image.image_path = "pics/a.png";
    capture->update(CaptureUpdateParams{}, &s);
    capture->update(CaptureUpdateParams{}, &s); // the same path is not loaded twice
    ASSERT_EQ(pictures.loads, (std::vector<std::string>{"/projects/demo/pics/a.png"}));
    EXPECT_EQ(s.typeData.video.width, 64);
    EXPECT_EQ(s.typeData.video.height, 32);
    ImageTransferApi* transfer = capture->getImageTransfer(&s);
    EXPECT_TRUE(transfer->swapTextures(s.typeData.video.image_transfer, 0.0));
    EXPECT_TRUE(transfer->getTexture(s.typeData.video.image_transfer, false).isValid());
    EXPECT_FALSE(transfer->getTexture(s.typeData.video.image_transfer, true).isValid());
    EXPECT_EQ(transfer->getSize().x, 64);
    EXPECT_TRUE(transfer->getStatistics().receiving);

    s.typeData.video.capture.implData.image.image_path = "/abs/b.jpg"; // absolute: unchanged
    capture->update(CaptureUpdateParams{}, &s);
    EXPECT_EQ(pictures.loads.back(), "/abs/b.jpg");
    EXPECT_EQ(s.typeData.video.width, 16);

    s.typeData.video.capture.implData.image.image_path.clear(); // keeps the last picture
    capture->update(CaptureUpdateParams{}, &s);
    EXPECT_EQ(pictures.loads.size(), 2u);
    EXPECT_EQ(s.typeData.video.width, 16);
    EXPECT_TRUE(transfer->getTexture(s.typeData.video.image_transfer, false).isValid());

    // Picking a file loads it even when it is the one shown.
    static_cast<VideoCaptureImage*>(capture.get())->loadImage("/abs/b.jpg");
    EXPECT_EQ(pictures.loads.size(), 3u);
}

} // namespace
} // namespace Kavo
