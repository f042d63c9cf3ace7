// The feature detector on real GL textures over the CUDA stand-in: one
// extraction per new picture stamp, a rebuild when the picture's size
// changes, the self-regulating threshold, and detections read only once the
// stream's event has completed.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "processing/auto_calibration/scene_texture.h"
#include "gl_test_env.h"
#include "processing/auto_calibration/feature_detector.h"

namespace Kavo {
namespace {

// A capture as the detector sees it: a stamp and a texture the test sets.
class FakeSource : public FeatureDetectorSource {
public:
    bool hasTransfer() override { return transfer; }
    u64 pictureStamp() override { return stamp; }
    Texture currentTexture() override { return texture; }
    bool transfer = true;
    u64 stamp = 1;
    Texture texture;
};

Texture flat_texture(i32 width, i32 height) {
    std::vector<u8> rgba(static_cast<size_t>(width * height * 4), 128);
    Texture t = Texture::create({width, height}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                TextureWrap::ClampToEdge);
    t.uploadBytes(Slice<const u8>{rgba.data(), static_cast<i32>(rgba.size())});
    return t;
}

class FeatureDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        KAVO_REQUIRE_GL();
        device_ = CudaDevice::create(0);
        ASSERT_TRUE(device_.isValid());
        context_ = SiftContext::create(1024, 5, 1.0f);
        ASSERT_TRUE(context_);
        detector_ = FeatureDetector::create();
        ASSERT_TRUE(detector_);
    }
    // Steps once per "frame" until the detection is done: the stream's worker
    // finishes on its own, the detector only polls its event.
    void runToDone(FakeSource& source) {
        for (i32 i = 0; i < 20000 && !detector_->isDone(); ++i) {
            detector_->detect(*context_, settings_, source);
            if (!detector_->isDone()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_TRUE(detector_->isDone());
    }

    CudaDevice device_;
    std::unique_ptr<SiftContext> context_;
    std::unique_ptr<FeatureDetector> detector_;
    Config::AutoCalibrationSettings settings_;
};

TEST_F(FeatureDetectorTest, OneExtractionPerPictureStampAndRebuildOnResize) {
    settings_.sift_threshold_auto = false;
    settings_.sift_threshold = 6.0f;
    FakeSource source;
    source.texture = test::scene_texture(640, 360, {}, 5, 350);
    detector_->detect(*context_, settings_, source);
    EXPECT_EQ(detector_->state(), 1);
    EXPECT_EQ(detector_->grayImageSize(), (Vec2i{320, 180}));
    runToDone(source);
    const i32 first = detector_->getFeatures().count;
    EXPECT_GT(first, 50);
    EXPECT_LE(first, 1024);
    EXPECT_EQ(detector_->adaptiveThreshold(), -1.0f) << "the threshold stays put with auto off";

    // Done until reset; the same stamp again starts nothing.
    detector_->detect(*context_, settings_, source);
    EXPECT_TRUE(detector_->isDone());
    detector_->reset();
    for (i32 i = 0; i < 5; ++i) {
        detector_->detect(*context_, settings_, source);
    }
    EXPECT_EQ(detector_->extractionsStarted(), 1);
    EXPECT_EQ(detector_->state(), 0);

    // A new stamp with a larger picture: rebuilt and extracted again.
    source.stamp = 2;
    source.texture = test::scene_texture(800, 480, {}, 6, 350);
    detector_->detect(*context_, settings_, source);
    EXPECT_EQ(detector_->extractionsStarted(), 2);
    EXPECT_EQ(detector_->grayImageSize(), (Vec2i{400, 240}));
    runToDone(source);
    EXPECT_GT(detector_->getFeatures().count, 50);

    // No transfer, or no texture: nothing starts.
    detector_->reset();
    source.stamp = 3;
    source.transfer = false;
    detector_->detect(*context_, settings_, source);
    source.transfer = true;
    source.texture = Texture();
    detector_->detect(*context_, settings_, source);
    EXPECT_EQ(detector_->extractionsStarted(), 2);
}

TEST_F(FeatureDetectorTest, ThresholdControllerStepsAndCountClamp) {
    settings_.sift_threshold_auto = true;
    settings_.sift_threshold = 0.5f; // finds far more than 1024 in the scene
    FakeSource source;
    source.texture = test::scene_texture(960, 540, {}, 7, 350);
    runToDone(source);
    EXPECT_EQ(detector_->getFeatures().count, 1024) << "the count word is clamped to the capacity";
    EXPECT_NEAR(detector_->controllerState(), 750.0 + 4.8, 1e-6);
    EXPECT_NEAR(detector_->adaptiveThreshold(), 0.005 * 754.8 + 1e-9 * 48.0, 1e-4);

    // A flat picture: no features, the state falls by 97.6 per detection.
    detector_->reset();
    source.stamp = 2;
    source.texture = flat_texture(960, 540);
    runToDone(source);
    EXPECT_EQ(detector_->getFeatures().count, 0);
    EXPECT_NEAR(detector_->controllerState(), 754.8 - 97.6, 1e-6);
    for (u64 stamp = 3; stamp < 12; ++stamp) {
        detector_->reset();
        source.stamp = stamp;
        runToDone(source);
    }
    EXPECT_EQ(detector_->controllerState(), 0.0) << "clamped at 0";
    EXPECT_LT(detector_->adaptiveThreshold(), 0.0f) << "slightly negative: the next extraction uses sift_threshold";
}

} // namespace
} // namespace Kavo
