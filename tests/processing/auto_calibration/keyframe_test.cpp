// Keyframes over the CUDA stand-in: pair order, capture of matched feature
// sets, mutual matching into pixels, dropped stale pairs and changed camera
// sets, and the per-camera evaluation of a rig.

#include <gtest/gtest.h>

#include <cstring>

#include "processing/auto_calibration/keyframe.h"
#include "processing/auto_calibration/synthetic_rig.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using test::LogLines;

// Features whose descriptors are basis directions `first`, `first` + 1, ...
SiftFeatureSet device_set(i32 count, i32 first) {
    // Allocates room for kKeyframePoints features whatever `count` is, so the count can change
    // later without a new allocation. The caller owns the returned set. The tests put it in
    // detections_, where TearDown releases it.
    SiftFeatureSet set;
    EXPECT_TRUE(sift_device_allocate(set, kKeyframePoints));
    std::vector<SiftFeature> f(static_cast<size_t>(count));
    for (i32 i = 0; i < count; ++i) {
        // Zeroing first makes each descriptor a unit vector with a single 1. Two sets built with
        // the same `first` therefore hold equal descriptors at equal indexes and perpendicular
        // ones elsewhere, so feature i has exactly one perfect partner, feature i.
        std::memset(&f[static_cast<size_t>(i)], 0, sizeof(SiftFeature));
        f[static_cast<size_t>(i)].x = static_cast<float>(10 * i);
        f[static_cast<size_t>(i)].y = static_cast<float>(i);
        // The modulo keeps the index inside the 128 descriptor entries. Features stay distinct
        // only up to 128 per set, since feature 128 would repeat the direction of feature 0.
        f[static_cast<size_t>(i)].descriptor[(first + i) % 128] = 1.0f;
    }
    // An empty vector has nothing to upload, so a count of 0 gives an allocated set without
    // features.
    if (count > 0) {
        cuda_driver().cuMemcpyHtoD(sift_device_ptr(set), f.data(), f.size() * sizeof(SiftFeature));
    }
    set.count = count;
    return set;
}

class KeyframeTest : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = CudaDevice::create(0);
        ASSERT_TRUE(device_.isValid());
        context_ = SiftContext::create(1024, 5, 1.0f);
        ASSERT_TRUE(context_);
        cuda_driver().cuStreamCreateWithPriority(&stream_, 1, 0);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an ASSERT in SetUp stopped it early, so the stream
        // may still be null here.
        if (stream_ != nullptr) {
            // Queued matching reads the device memory of the detections, so the stream is drained
            // before it is destroyed and before the sets are released below.
            cuda_driver().cuStreamSynchronize(stream_);
            cuda_driver().cuStreamDestroy(stream_);
        }
        for (auto& [no, set] : detections_) {
            sift_device_release(set);
        }
    }
    // Captures every pair, waiting for the stream after each; the calls' results.
    std::vector<bool> captureAll() {
        // The list ends with the false that stopped the loop, so it is one longer than the number
        // of pairs: three cameras give true, true, true, false.
        std::vector<bool> results;
        for (i32 step = 0;; ++step) {
            const bool queued = capture_keyframe_pair(*context_, stream_, keyframes_, detections_, step);
            // The match results are written by work queued on the stream. Reading keyframes_ on
            // the host before this wait could see unfinished data.
            cuda_driver().cuStreamSynchronize(stream_);
            results.push_back(queued);
            if (!queued) {
                return results;
            }
        }
    }

    CudaDevice device_;
    std::unique_ptr<SiftContext> context_;
    CUstream stream_ = nullptr;
    SiftDetections detections_;
    std::vector<KeyframePair> keyframes_;
    Config::AutoCalibrationSettings settings_;
};

TEST_F(KeyframeTest, PairOrderCaptureAndMutualMatchesInFullImagePixels) {
    // Cameras 10 and 20 share features 0..5; camera 30 shares 0..2 with 10.
    detections_[30] = device_set(3, 0);
    detections_[10] = device_set(6, 0);
    detections_[20] = device_set(6, 0);
    EXPECT_EQ(captureAll(), (std::vector<bool>{true, true, true, false}));
    ASSERT_EQ(keyframes_.size(), 3u);
    // Pairs follow rising camera numbers, with the lower number as camera_a, although camera 30
    // was inserted first.
    const std::pair<i32, i32> order[] = {{10, 20}, {10, 30}, {20, 30}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(keyframes_[k].camera_a, order[k].first);
        EXPECT_EQ(keyframes_[k].camera_b, order[k].second);
    }
    EXPECT_EQ(keyframes_[0].forward.count, 6);
    // Feature 4 has basis direction 4 in both cameras, so the best partner of index 4 is index 4,
    // and the score of two equal unit descriptors is 1.
    EXPECT_EQ(keyframes_[0].forward.storage[4].match, 4);
    EXPECT_NEAR(keyframes_[0].forward.storage[4].score, 1.0f, 1e-6f);

    const ImageSizes sizes{{10, {1920, 1080}}, {20, {1280, 720}}, {30, {640, 480}}};
    const auto matches = match_keyframe_pairs(keyframes_, settings_, sizes, detections_);
    // 6 + 3 + 3: pair (10, 20) first, in point order.
    ASSERT_EQ(matches.size(), 12u);
    // Indexes 0 to 5 belong to pair (10, 20), 6 to 8 to (10, 30) and 9 to 11 to (20, 30), which is
    // why 6 and 11 are checked below.
    EXPECT_EQ(matches[0].camera_a, 10);
    EXPECT_EQ(matches[0].camera_b, 20);
    EXPECT_EQ(matches[6].camera_b, 30);
    EXPECT_EQ(matches[11].camera_a, 20);
    // Feature 2 at (20, 2): pixel (40, 1080 - 4 - 1) in camera 10, (40, 720 - 5) in camera 20.
    EXPECT_EQ(matches[2].point_a.x, 40.0f);
    EXPECT_EQ(matches[2].point_a.y, 1075.0f);
    EXPECT_EQ(matches[2].point_b.y, 715.0f);
    const auto observations = keyframe_observations(matches, sizes);
    ASSERT_EQ(observations.size(), 12u);
    // Match 6 is the first of pair (10, 30), so each side must get the size of its own camera,
    // looked up by number.
    EXPECT_EQ(observations[6].size_a, (Vec2i{1920, 1080}));
    EXPECT_EQ(observations[6].size_b, (Vec2i{640, 480}));
}

TEST_F(KeyframeTest, OneCameraHasNoPairs) {
    detections_[5] = device_set(10, 0);
    EXPECT_EQ(captureAll(), (std::vector<bool>{false}));
    EXPECT_TRUE(keyframes_.empty());
    const auto matches = match_keyframe_pairs(keyframes_, settings_, {{5, {100, 100}}}, detections_);
    EXPECT_TRUE(matches.empty());
    // Without matches the evaluation reports status 1, as opposed to the 0 of a keyframe that was
    // scored.
    EXPECT_EQ(evaluate_keyframe(matches, {}, test::rig_settings({5})).status, 1);
}

TEST_F(KeyframeTest, APairWhoseCameraHadNoFeaturesIsCleared) {
    detections_[1] = device_set(4, 0);
    detections_[2] = device_set(4, 0);
    captureAll();
    const ImageSizes sizes{{1, {64, 64}}, {2, {64, 64}}};
    EXPECT_EQ(match_keyframe_pairs(keyframes_, settings_, sizes, detections_).size(), 4u);
    // Only the count changes: camera 2 stays in the map and keeps its memory. The pair list still
    // fits the camera set, so an empty result has to come from the pair being cleared, not from
    // the keyframe being dropped.
    detections_[2].count = 0;
    // The second capture reuses the same keyframes_. If it merely skipped the empty camera, the
    // four matches of the first capture would survive and be taken for new ones.
    captureAll();
    EXPECT_TRUE(match_keyframe_pairs(keyframes_, settings_, sizes, detections_).empty());
}

TEST_F(KeyframeTest, ACameraSetChangedBeforeMatchingDropsTheKeyframe) {
    detections_[1] = device_set(4, 0);
    detections_[2] = device_set(4, 0);
    captureAll();
    const ImageSizes sizes{{1, {64, 64}}, {2, {64, 64}}, {3, {64, 64}}};
    // A camera joins: three pairs expected, one captured.
    detections_[3] = device_set(4, 0);
    LogLines log;
    EXPECT_TRUE(match_keyframe_pairs(keyframes_, settings_, sizes, detections_).empty());
    EXPECT_TRUE(log.has("Keyframe dropped"));
    // A camera replaced by another: the pair count fits, its cameras do not.
    sift_device_release(detections_[2]);
    // The set is released before the erase because TearDown frees only what is still in the map.
    // Cameras 1 and 3 remain, so one pair is expected and one is held, but it is (1, 2) instead of
    // (1, 3).
    detections_.erase(2);
    EXPECT_TRUE(match_keyframe_pairs(keyframes_, settings_, sizes, detections_).empty());
}

// Host copies with hand-set match fields.
void set_match(SiftFeatureSet& set, i32 i, i32 match, r32 score, r32 ambiguity) {
    set.storage[i].match = match;
    set.storage[i].score = score;
    set.storage[i].ambiguity = ambiguity;
    // The x position carries the index, so a test can tell from a match's point which feature
    // survived.
    set.storage[i].x = static_cast<float>(i);
    set.storage[i].y = 0.0f;
}

TEST_F(KeyframeTest, OnlyMutualMatchesStrictlyPastBothThresholdsCount) {
    // No capture runs here. These detections only make the camera set agree with the hand-made
    // pair (1, 2); otherwise the keyframe would be dropped before any match is looked at.
    detections_[1] = device_set(1, 0);
    detections_[2] = device_set(1, 0);
    keyframes_.resize(1);
    KeyframePair& pair = keyframes_[0];
    pair.camera_a = 1;
    pair.camera_b = 2;
    // Five features give valid indexes 0 to 4, so the partner index 7 set below lies outside the
    // other set and must be rejected before it is used for a lookup.
    pair.forward.count = 5;
    pair.backward.count = 5;
    set_match(pair.forward, 0, 0, 0.99f, 0.5f);  // mutual: kept
    set_match(pair.backward, 0, 0, 0.99f, 0.5f);
    set_match(pair.forward, 1, 1, 0.99f, 0.5f);  // partner points back elsewhere
    set_match(pair.backward, 1, 3, 0.99f, 0.5f);
    set_match(pair.forward, 2, 2, 0.95f, 0.5f);  // score equal to the minimum
    set_match(pair.backward, 2, 2, 0.99f, 0.5f);
    // Forward 3 to 4 and backward 4 to 3 do agree, so the ambiguity alone rejects this one.
    set_match(pair.forward, 3, 4, 0.99f, 0.95f); // ambiguity equal to the maximum
    set_match(pair.backward, 4, 3, 0.99f, 0.5f);
    set_match(pair.forward, 4, 7, 0.99f, 0.5f);  // index past the other set
    const auto matches = match_keyframe_pairs(keyframes_, settings_, {{1, {10, 10}}, {2, {10, 10}}}, detections_);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].point_a.x, 0.0f);
    // The detector's half-size (100.25, 50.5) in a 1920 x 1080 camera.
    pair.forward.storage[0].x = 100.25f;
    pair.forward.storage[0].y = 50.5f;
    const auto mapped = match_keyframe_pairs(keyframes_, settings_, {{1, {1920, 1080}}, {2, {10, 10}}}, detections_);
    ASSERT_EQ(mapped.size(), 1u);
    // Detector positions are doubled and y is flipped: x = 2 * 100.25 = 200.5 and y = 1080 - 2 *
    // 50.5 - 1 = 978.
    EXPECT_EQ(mapped[0].point_a.x, 200.5f);
    EXPECT_EQ(mapped[0].point_a.y, 978.0f);
}

// Copies the two wanted views into a rig of their own, so that rig_observations has a single pair
// to visit. Which camera becomes camera_a follows the view order in `rig`, not the order of the
// arguments. `count` is an upper limit, and the points carry neither noise nor outliers.
std::vector<KeyframeMatch> pair_matches(const Config::CameraRigSettings& rig, i32 a, i32 b, i32 count, u32 seed) {
    Config::CameraRigSettings two;
    for (const auto& v : rig.views) {
        if (v.no == a || v.no == b) {
            two.views.push_back(v);
        }
    }
    std::vector<KeyframeMatch> out;
    for (const auto& o : test::rig_observations(two, count, 0.0f, 0.0, seed)) {
        out.push_back({o.camera_a, o.camera_b, o.point_a, o.point_b});
    }
    return out;
}

TEST(KeyframeEvaluation, EachCameraScoredByTheLargestPairStillHoldingIt) {
    const Config::PanoramaVideoSettings rig = test::rig_settings({10, 20, 30});
    std::vector<KeyframeMatch> matches = pair_matches(rig.typeData.panorama_video_config.camera_rig, 10, 30, 80, 1);
    for (const auto& m : pair_matches(rig.typeData.panorama_video_config.camera_rig, 10, 20, 300, 2)) {
        matches.push_back(m);
    }
    for (const auto& m : pair_matches(rig.typeData.panorama_video_config.camera_rig, 20, 30, 120, 3)) {
        matches.push_back(m);
    }
    const ImageSizes sizes{{10, test::kRigImage}, {20, test::kRigImage}, {30, test::kRigImage}};
    const KeyframeEvaluation e = evaluate_keyframe(matches, sizes, rig);
    ASSERT_EQ(e.status, 0);
    ASSERT_EQ(e.cameras.size(), 3u);
    EXPECT_EQ(e.cameras[0].camera, 10);
    // Cameras 10 and 20 both take their score from the pair of 300 they share. Camera 30 is not in
    // that pair and falls to the 120 matches it has with camera 20.
    EXPECT_EQ(e.cameras[0].samples, 300);
    EXPECT_EQ(e.cameras[1].camera, 20);
    EXPECT_EQ(e.cameras[1].samples, 300);
    EXPECT_EQ(e.cameras[2].camera, 30);
    EXPECT_EQ(e.cameras[2].samples, 120);
    for (const auto& c : e.cameras) {
        EXPECT_LT(c.median_error, 1.0f) << "the true rig's rays meet";
    }
    // A rig with camera 30 turned away scores it far worse.
    Config::PanoramaVideoSettings off = rig;
    // Turns camera 30 by 0.05 rad, about 2.9 degrees, while the matches still come from the true
    // rig, so its rays no longer meet.
    off.typeData.panorama_video_config.camera_rig.views[2].rotation = Rotation::fromQuat(quat_mul(
        quat_from_axis_angle(0.05f, Vec3{1, 0, 0}), off.typeData.panorama_video_config.camera_rig.views[2].rotation.toQuat(RotationOrder::z_y_x)));
    EXPECT_GT(evaluate_keyframe(matches, sizes, off).cameras[2].median_error, 10.0f);
    // A missing size skips its matches: the group scores 1000 with no samples.
    const ImageSizes partial{{10, test::kRigImage}, {20, test::kRigImage}};
    // Every match of camera 30 needs its size, so none is left to score it. The 1000 makes an
    // unmeasured camera look bad, where a 0 would look perfect.
    const KeyframeEvaluation p = evaluate_keyframe(matches, partial, rig);
    EXPECT_EQ(p.cameras[2].samples, 0);
    EXPECT_EQ(p.cameras[2].median_error, 1000.0f);
}

TEST(KeyframeEvaluation, DivergingRaysUseTheDirectionFallback) {
    Config::PanoramaVideoSettings rig = test::rig_settings({1, 2});
    // Both cameras side by side looking the same way; pixels on opposite edges diverge.
    rig.typeData.panorama_video_config.camera_rig.views[1].rotation = rig.typeData.panorama_video_config.camera_rig.views[0].rotation;
    rig.typeData.panorama_video_config.camera_rig.views[1].position = Vec3{1.0f, 0.0f, 0.0f};
    rig.typeData.panorama_video_config.camera_rig.views[0].position = Vec3{0.0f, 0.0f, 0.0f};
    // The pixels lie 540 to either side of the image centre at x = 640. Six equal matches make the
    // median equal to the error of any one of them.
    const std::vector<KeyframeMatch> matches(6, KeyframeMatch{1, 2, {100.0f, 480.0f}, {1180.0f, 480.0f}});
    const ImageSizes sizes{{1, test::kRigImage}, {2, test::kRigImage}};
    const KeyframeEvaluation e = evaluate_keyframe(matches, sizes, rig);
    const Ray a = pixel_to_ray(rig.typeData.panorama_video_config.camera_rig.views[0], test::kRigImage, {100.0f, 480.0f}, 16, true);
    const Ray b = pixel_to_ray(rig.typeData.panorama_video_config.camera_rig.views[1], test::kRigImage, {1180.0f, 480.0f}, 16, true);
    // The fallback ignores the camera positions and measures how far apart the two directions are
    // at length 10. With unit directions that gap is at most 20, so the error runs from 1000 to
    // 1400 and stays well above that of rays which meet.
    const r32 expect = (length(a.direction * 10.0f - b.direction * 10.0f) / 50.0f + 1.0f) * 1000.0f;
    ASSERT_EQ(e.cameras.size(), 2u);
    EXPECT_NEAR(e.cameras[0].median_error, expect, 1e-2f);
}

} // namespace
} // namespace Kavo
