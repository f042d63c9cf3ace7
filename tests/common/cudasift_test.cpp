// SIFT extraction and matching on the CPU stand-in of the CUDA driver: the
// coefficient tables and the pyramid layout, the kernels' candidate rules on
// hand-made difference images, whole extractions of synthetic scenes
// queued on a stream that runs on a worker of its own, and the context a
// driver that refuses the module images leaves, which does the same on the CPU.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/cuda/cudasift/cudasift.h"
#include "common/refused_module_images.h"
#include "common/sift_rig.h"
#include "common/sift_test_scene.h"

namespace Kavo {
namespace {

using sift_kernels::Grid;

using test::match;
using test::SiftRig;

const CudaDriverTable& cu() { return cuda_driver(); }

TEST(SiftTables, LowPassScaleDownAndScaleKernels) {
    float lowPass[9];
    sift_kernels::low_pass_weights(1.0f, lowPass);
    // The normal density for sigma 1 at distances 0 to 4, for example 0.39894 * exp(-0.5) =
    // 0.24197. Index 4 of the nine weights is the centre, and the loop checks both sides against
    // it.
    const float expectLow[] = {0.39894f, 0.24197f, 0.05399f, 0.00443f, 0.00013f};
    for (i32 i = 0; i < 5; ++i) {
        EXPECT_NEAR(lowPass[4 + i], expectLow[i], 2e-5f) << i;
        EXPECT_FLOAT_EQ(lowPass[4 - i], lowPass[4 + i]);
    }
    float down[5];
    sift_kernels::scale_down_weights(down);
    // The weights follow exp(-d * d) for distance d from the centre: 0.56421 * exp(-1) = 0.20756
    // and 0.56421 * exp(-4) = 0.01033. With both sides counted they add up to 1, so scaling down
    // keeps the mean brightness.
    EXPECT_NEAR(down[2], 0.56421f, 1e-5f);
    EXPECT_NEAR(down[1], 0.20756f, 1e-5f);
    EXPECT_NEAR(down[0], 0.01033f, 1e-5f);

    // Zeroed beforehand, so that a write into block 0 or past the used weights of a row shows up
    // below.
    std::vector<float> table(sift_kernels::kScaleKernelFloats, 0.0f);
    sift_kernels::compute_scale_kernels(5, table.data());
    for (i32 j = 0; j < 192; ++j) {
        ASSERT_EQ(table[static_cast<size_t>(j)], 0.0f) << "block 0 is never filled";
    }
    // Octave 5 (level 0) starts from blur 0, octave 4 from 0.25.
    const struct {
        i32 octave;
        float blur;
    } cases[] = {{5, 0.0f}, {4, 0.25f}};
    for (const auto& c : cases) {
        for (i32 s = 0; s < 8; ++s) {
            // Five steps of s double the blur: sigma runs from 0.871 at s = 0 to 2.297 at s = 7.
            // Gaussian variances add, so the blur the image already has is subtracted as a square:
            // for octave 4 and s = 0 the kernel's variance is 0.758 - 0.0625 = 0.695.
            const float sigma = std::pow(2.0f, -0.2f) * std::pow(2.0f, 0.2f * static_cast<float>(s));
            const float var = sigma * sigma - c.blur * c.blur;
            // Each octave takes 192 floats and each scale a row of 16 within it. A row holds half
            // of a symmetric kernel: k[0] is the centre and k[1] to k[4] are one side, which is
            // why the sum below counts them twice.
            const float* k = table.data() + 192 * c.octave + 16 * s;
            EXPECT_NEAR(k[0] + 2 * (k[1] + k[2] + k[3] + k[4]), 1.0f, 1e-5f);
            // The ratio of two neighbouring weights depends on the variance alone, so this checks
            // the blur independently of the normalisation.
            EXPECT_NEAR(k[1] / k[0], std::exp(-1.0f / (2 * var)), 1e-5f) << c.octave << " " << s;
            EXPECT_EQ(k[5], 0.0f);
        }
    }
}

TEST(SiftPyramid, LevelsOfA960x540Image) {
    CudaDevice device = CudaDevice::create(0);
    ASSERT_TRUE(device.isValid());
    auto pyramid = SiftPyramid::allocate(960, 540, 5);
    ASSERT_TRUE(pyramid);
    // Sizes halve and round down, as in 135 to 67 to 33 to 16. The pitch counts floats and is the
    // width rounded up to a multiple of 128: 960 becomes 1024, while 60 and 30 both become 128.
    const struct {
        i32 w, h;
        i64 pitch;
    } levels[] = {{960, 540, 1024}, {480, 270, 512}, {240, 135, 256}, {120, 67, 128}, {60, 33, 128}, {30, 16, 128}};
    for (i32 i = 0; i < 6; ++i) {
        const SiftImage level = pyramid->levelByIndex(i);
        EXPECT_EQ(level.width, levels[i].w);
        EXPECT_EQ(level.height, levels[i].h);
        EXPECT_EQ(level.pitch, levels[i].pitch);
        if (i > 0) {
            const SiftImage previous = pyramid->levelByIndex(i - 1);
            // The levels lie back to back in one block, with the 4 turning floats into bytes:
            // level 1 starts 540 * 1024 * 4 = 2211840 bytes after level 0.
            EXPECT_EQ(level.data - previous.data, static_cast<CUdeviceptr>(previous.height * previous.pitch * 4));
        }
    }
    // level() goes by octave number, which counts down as the images shrink, while levelByIndex()
    // counts up from the full-size image. Octave 5 and index 0 are therefore the same level.
    EXPECT_EQ(pyramid->level(5).data, pyramid->levelByIndex(0).data);
    EXPECT_NE(pyramid->texture(5), 0u);
    EXPECT_NE(pyramid->texture(1), 0u);
    SiftImage image;
    ASSERT_TRUE(sift_image_allocate(image, 960, 540));
    EXPECT_EQ(image.pitch, 1024) << "the extraction image has level 0's pitch";
    sift_image_release(image);
}

// Difference images of 64 x 64 (pitch 64): 7 planes, spikes on plane 1.
struct Planes {
    static constexpr i32 kSize = 64;
    std::vector<float> data = std::vector<float>(7 * kSize * kSize, 0.0f);
    // Skips plane 0 and writes into plane 1: (10, 10) is element 4096 + 640 + 10 = 4746. With
    // zeros around it and in the planes on either side, a lone spike is an extremum of its own
    // sign.
    void spike(i32 x, i32 y, float v) { data[static_cast<size_t>(kSize * kSize + y * kSize + x)] = v; }
};

// Runs the candidate search over the planes and returns the slots, with one more than the capacity
// so that a write past the end lands on a canary. The counters are not cleared here, so a caller
// has to zero them before each run. A positive gridCols replaces the number of tile columns; the
// default keeps the full grid.
std::vector<SiftFeature> find_points(const Planes& planes, i32 capacity, u32* counters, i32 gridCols = -1) {
    std::vector<SiftFeature> slots(static_cast<size_t>(capacity) + 1);
    for (SiftFeature& f : slots) {
        f.x = -1234.0f; // canary
    }
    const i32 n = Planes::kSize;
    Grid grid = sift_kernels::find_points_grid(n, n);
    if (gridCols > 0) {
        grid.x = static_cast<u32>(gridCols);
    }
    sift_kernels::find_points_multi(planes.data.data(), slots.data(), counters, n, n, n, 1.0f, 0.0f, 5.0f, 0.2f, 10.0f,
                                    1, capacity, grid);
    return slots;
}

TEST(SiftKernels, CandidatesSignsBordersTileLimitAndCapacity) {
    u32 counters[17] = {};
    {
        // A positive and a negative extremum, one under the threshold, one on each border.
        Planes p;
        p.spike(10, 10, 100.0f);
        p.spike(20, 20, -100.0f);
        p.spike(40, 40, 4.0f);
        p.spike(0, 30, 100.0f);
        p.spike(63, 30, 100.0f);
        p.spike(30, 0, 100.0f);
        p.spike(30, 63, 100.0f);
        std::memset(counters, 0, sizeof counters);
        const auto slots = find_points(p, 16, counters);
        // Of the seven spikes only the two strong inner ones count. A sample on the border lacks
        // neighbours on one side and cannot be compared.
        ASSERT_EQ(counters[2], 2u);
        EXPECT_EQ(slots[0].x, 10.0f);
        EXPECT_EQ(slots[0].sharpness, 100.0f);
        EXPECT_EQ(slots[0].scale, 1.0f);
        EXPECT_EQ(slots[0].subsampling, 1.0f);
        // A lone spike of 100 has a second difference of 200 along x and along y and no cross
        // term, so the trace is 400 and the determinant 200 * 200. This is the lowest value the
        // ratio can take for an extremum, that of a round blob.
        EXPECT_NEAR(slots[0].edgeness, 4.0f, 1e-6f); // tr^2 / det = 400^2 / 200^2
        EXPECT_EQ(slots[1].x, 20.0f);
        EXPECT_EQ(slots[1].sharpness, -100.0f);
        EXPECT_EQ(slots[2].x, -1234.0f);
    }
    {
        // 60 extrema in one 30 x 8 tile: the first 32 in column-then-row order.
        Planes p;
        // Steps of two leave a zero between neighbouring spikes, so each one is an extremum by
        // itself.
        for (i32 x = 2; x < 30; x += 2) {
            for (i32 y = 1; y < 8; y += 2) {
                // Strength grows with x, so the strongest spikes come last. The tile limit keeps
                // the first 32 by position, not the best 32: with four rows to a column, those are
                // the columns x = 2 to 16.
                p.spike(x, y, 50.0f + static_cast<float>(x));
            }
        }
        std::memset(counters, 0, sizeof counters);
        const auto slots = find_points(p, 100, counters, 5); // one tile column
        ASSERT_EQ(counters[2], 32u);
        i32 i = 0;
        for (i32 x = 2; x < 30 && i < 32; x += 2) {
            for (i32 y = 1; y < 8 && i < 32; y += 2, ++i) {
                EXPECT_EQ(slots[static_cast<size_t>(i)].x, static_cast<float>(x));
                EXPECT_EQ(slots[static_cast<size_t>(i)].y, static_cast<float>(y));
            }
        }
    }
    {
        // More accepted points than slots: counted, the rest not written (the last slot keeps the 10th).
        Planes p;
        for (i32 x = 4; x < 60; x += 4) {
            for (i32 y = 4; y < 60; y += 4) {
                p.spike(x, y, 100.0f);
            }
        }
        std::memset(counters, 0, sizeof counters);
        // A run with ample room gives the reference list and the true total for the short run
        // below.
        const auto all = find_points(p, 1000, counters);
        const u32 total = counters[2];
        ASSERT_GT(total, 100u);
        std::memset(counters, 0, sizeof counters);
        const auto slots = find_points(p, 10, counters);
        // The counter goes on past the capacity, so it tells how many points were accepted, not
        // how many slots were filled. Code that reads the slots has to clamp it first.
        EXPECT_EQ(counters[2], total);
        for (i32 i = 0; i < 10; ++i) {
            EXPECT_EQ(slots[static_cast<size_t>(i)].x, all[static_cast<size_t>(i)].x) << i;
            EXPECT_EQ(slots[static_cast<size_t>(i)].y, all[static_cast<size_t>(i)].y) << i;
        }
        // Slot 10 is the spare one behind the ten that may be written, and it still holds its
        // canary.
        EXPECT_EQ(slots[10].x, -1234.0f);
    }
}

// Unit descriptors: feature i is the i-th basis direction mixed with a little of the next.
std::vector<SiftFeature> basis_features(i32 count) {
    std::vector<SiftFeature> f(static_cast<size_t>(count));
    for (i32 i = 0; i < count; ++i) {
        SiftFeature& s = f[static_cast<size_t>(i)];
        std::memset(&s, 0, sizeof s);
        s.x = static_cast<float>(i);
        s.y = static_cast<float>(2 * i);
        // 0.8 and 0.6 give unit length, as 0.64 + 0.36 = 1. Neighbouring features share one
        // direction and correlate at 0.6 * 0.8 = 0.48, others at 0. The directions wrap at 128, so
        // descriptors repeat in a set of more than 128 features.
        s.descriptor[i % 128] = 0.8f;
        s.descriptor[(i + 1) % 128] = 0.6f;
    }
    return f;
}

TEST(SiftMatching, EveryFeatureOfSetTwoCanMatchAlsoInAPartialLastChunk) {
    CudaDevice device = CudaDevice::create(0);
    ASSERT_TRUE(device.isValid());
    auto context = SiftContext::create(1024, 5, 1.0f);
    ASSERT_TRUE(context);
    // The counts lie on, just below and just above multiples of 32, so the last chunk is full,
    // nearly full or holds few features: 33 leaves one alone and 100 leaves four.
    for (const i32 count2 : {1, 31, 32, 33, 40, 64, 100}) {
        const std::vector<SiftFeature> set2 = basis_features(count2);
        // Set 1 holds exact copies of the last and the first feature of set 2.
        std::vector<SiftFeature> set1 = {set2.back(), set2.front()};
        const auto out = match(*context, set1, set2);
        // The last feature of set 2 sits in that partial chunk and would be lost if only whole
        // chunks were compared.
        EXPECT_EQ(out[0].match, count2 - 1) << count2;
        EXPECT_NEAR(out[0].score, 1.0f, 1e-6f);
        EXPECT_EQ(out[0].match_x, set2.back().x);
        EXPECT_EQ(out[0].match_y, set2.back().y);
        EXPECT_EQ(out[1].match, 0) << count2;
        if (count2 > 2) {
            // The neighbours share 0.6 * 0.8 + ... : second best 0.48.
            EXPECT_NEAR(out[1].ambiguity, 0.48f, 1e-5f) << count2;
        }
    }
    // No positive correlation: no match.
    std::vector<SiftFeature> set1 = basis_features(1);
    // The negated descriptor correlates with its original at -1. The result is then index -1 with
    // zero score and ambiguity, so a caller has to check the index before using it.
    for (float& v : set1[0].descriptor) {
        v = -v;
    }
    const auto out = match(*context, set1, basis_features(1));
    EXPECT_EQ(out[0].match, -1);
    EXPECT_EQ(out[0].score, 0.0f);
    EXPECT_EQ(out[0].ambiguity, 0.0f);
}

TEST(SiftExtraction, FlatImagesGiveNothing) {
    SiftRig rig(960, 540);
    ASSERT_TRUE(rig.ok());
    for (const float value : {0.0f, 510.0f, 1020.0f}) {
        // Rows are pitch() floats apart, more than the 960 visible ones, so the buffer is sized by
        // the pitch.
        const std::vector<float> flat(static_cast<size_t>(rig.pitch()) * 540, value);
        EXPECT_TRUE(rig.extract(flat, 0.5f).empty()) << value;
        EXPECT_EQ(rig.rawCount, 0u);
    }
}

TEST(SiftExtraction, QueuedOnAWorkerStreamAndReadAfterItsEvent) {
    SiftRig rig(960, 540);
    ASSERT_TRUE(rig.ok());
    const auto blobs = test::make_blobs(960, 540, 1500, 7);
    const std::vector<float> image = test::render_scene(blobs, {}, 960, 540, rig.pitch());
    // Several extractions in a row keep the worker busy, so that the queries below still find the
    // event and the stream unfinished.
    for (i32 i = 0; i < 4; ++i) {
        rig.queue(image, 4.0f);
    }
    // The queued extractions take the worker tens of milliseconds.
    EXPECT_EQ(cu().cuEventQuery(rig.event_), CUDA_ERROR_NOT_READY);
    EXPECT_EQ(cu().cuStreamQuery(rig.stream_), CUDA_ERROR_NOT_READY);
    const auto features = rig.finish();
    EXPECT_EQ(cu().cuEventQuery(rig.event_), CUDA_SUCCESS);
    EXPECT_GT(features.size(), 200u);
    for (const SiftFeature& f : features) {
        // Positions are in pixels of the full image whatever octave a feature was found in, so one
        // pair of bounds fits all.
        ASSERT_TRUE(f.x >= 0.0f && f.x < 960.0f && f.y >= 0.0f && f.y < 540.0f) << f.x << "," << f.y;
        ASSERT_TRUE(f.orientation >= 0.0f && f.orientation < 360.0f) << f.orientation;
        ASSERT_TRUE(f.subsampling == 1 || f.subsampling == 2 || f.subsampling == 4 || f.subsampling == 8 ||
                    f.subsampling == 16);
        float norm = 0.0f;
        for (const float v : f.descriptor) {
            // Entries are clipped at 0.2 and then divided by the length that is left, which can
            // raise them above 0.2 again. The bound of about 0.4 allows for a remaining length
            // down to 0.5.
            ASSERT_LE(v, 0.2f * 1.0001f / 0.5f); // clipped before the final renormalisation
            norm += v * v;
        }
        ASSERT_NEAR(norm, 1.0f, 1e-3f);
    }
    // An exact copy matches with score 1.
    const auto matched = match(*rig.context_, features, features);
    i32 self = 0;
    for (size_t i = 0; i < matched.size(); ++i) {
        EXPECT_NEAR(matched[i].score, 1.0f, 1e-4f);
        // Two features at one place can have identical descriptors and tie at score 1. A match to
        // such a twin counts as a match to itself.
        self += matched[i].match == static_cast<i32>(i) ||
                (features[static_cast<size_t>(matched[i].match)].x == features[i].x &&
                 std::memcmp(features[static_cast<size_t>(matched[i].match)].descriptor, features[i].descriptor,
                             sizeof features[i].descriptor) == 0);
    }
    EXPECT_EQ(self, static_cast<i32>(matched.size()));
}

TEST(SiftExtraction, MutualMatchesFollowAShiftedRotatedScaledCopy) {
    SiftRig rig(960, 540);
    ASSERT_TRUE(rig.ok());
    const auto blobs = test::make_blobs(960, 540, 1500, 11);
    const test::Similarity moved{0.85, 0.35, 110.0, -60.0};
    const auto a = rig.extract(test::render_scene(blobs, {}, 960, 540, rig.pitch()), 11.0f);
    // Both pictures show the same blobs, the second through the similarity, so the true place of
    // each feature of a in b can be computed.
    const auto b = rig.extract(test::render_scene(blobs, moved, 960, 540, rig.pitch()), 11.0f);
    ASSERT_GT(a.size(), 200u);
    ASSERT_GT(b.size(), 200u);
    const auto ab = match(*rig.context_, a, b);
    const auto ba = match(*rig.context_, b, a);
    i32 mutual = 0, within = 0;
    for (size_t i = 0; i < ab.size(); ++i) {
        const i32 j = ab[i].match;
        // Keeps a pair only if each side picks the other, which drops one-sided matches such as
        // those of blobs that left the second picture. The test for a negative j has to come
        // first, because j is then used as an index.
        if (j < 0 || ba[static_cast<size_t>(j)].match != static_cast<i32>(i)) {
            continue;
        }
        ++mutual;
        double ex, ey;
        moved.apply(a[i].x, a[i].y, ex, ey);
        // Adds one when the mapped position lies less than two pixels from the matched feature.
        within += std::hypot(ex - b[static_cast<size_t>(j)].x, ey - b[static_cast<size_t>(j)].y) < 2.0;
    }
    // Stops the test here when there are too few pairs, which also keeps the division below from
    // dividing by zero.
    ASSERT_GT(mutual, 100);
    EXPECT_GE(static_cast<double>(within) / mutual, 0.9) << within << " of " << mutual;
}

// The fields an extraction writes, or with `matched` the fields a match
// writes (a slot's other words keep whatever the device memory held).
bool same_features(const std::vector<SiftFeature>& a, const std::vector<SiftFeature>& b, bool matched,
                   std::string* why) {
    // The sizes are compared first because the loop indexes both lists with the same i.
    if (a.size() != b.size()) {
        *why = "counts differ";
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const SiftFeature& x = a[i];
        const SiftFeature& y = b[i];
        // No tolerance is used: both paths have to give the same values. The descriptors are
        // compared bit by bit, so there even 0 and -0 would differ.
        const bool same =
            matched ? x.score == y.score && x.ambiguity == y.ambiguity && x.match == y.match &&
                          x.match_x == y.match_x && x.match_y == y.match_y
                    : x.x == y.x && x.y == y.y && x.scale == y.scale && x.sharpness == y.sharpness &&
                          x.edgeness == y.edgeness && x.orientation == y.orientation &&
                          x.subsampling == y.subsampling &&
                          std::memcmp(x.descriptor, y.descriptor, sizeof x.descriptor) == 0;
        if (!same) {
            *why = "feature " + std::to_string(i) + " differs";
            return false;
        }
    }
    return true;
}

// A driver that refuses the kernels' module images (as a real one refuses
// the program's): the context still extracts and matches, on the CPU, and
// gives the very features, count and matches the kernels give, through the
// same device sets, host count and event.
TEST(SiftExtraction, WithoutKernelsTheCpuGivesTheKernelsFeaturesAndMatches) {
    SiftRig kernels(960, 540);
    ASSERT_TRUE(kernels.ok());
    ASSERT_FALSE(kernels.context_->onCpu());
    std::unique_ptr<SiftRig> cpu;
    {
        // The refusal lasts only for this scope, and the rig has to be built inside it. The
        // pointer outside lets the rig live on, and it is still on the CPU after the scope ends.
        test::RefusedModuleImages refused;
        cpu = std::make_unique<SiftRig>(960, 540);
    }
    ASSERT_TRUE(cpu->ok()) << "a refused module leaves a working context";
    ASSERT_TRUE(cpu->context_->onCpu());
    const auto blobs = test::make_blobs(960, 540, 1500, 7);
    const test::Similarity moved{0.9, 0.2, 40.0, -20.0};
    for (const test::Similarity& pose : {test::Similarity{}, moved}) {
        // Both rigs are 960 x 540, so one image with one pitch serves both.
        const std::vector<float> image = test::render_scene(blobs, pose, 960, 540, kernels.pitch());
        const auto expected = kernels.extract(image, 4.0f);
        const auto got = cpu->extract(image, 4.0f);
        ASSERT_GT(expected.size(), 200u);
        EXPECT_EQ(cpu->rawCount, kernels.rawCount);
        std::string why;
        EXPECT_TRUE(same_features(got, expected, false, &why)) << why;
    }
    const auto a = kernels.extract(test::render_scene(blobs, {}, 960, 540, kernels.pitch()), 4.0f);
    const auto b = kernels.extract(test::render_scene(blobs, moved, 960, 540, kernels.pitch()), 4.0f);
    // Both contexts match the same two lists, taken from the kernels, so a difference here can
    // come only from the matching.
    const auto expected = match(*kernels.context_, a, b);
    const auto got = match(*cpu->context_, a, b);
    std::string why;
    EXPECT_TRUE(same_features(got, expected, true, &why)) << why;
    // Two results without matches would also be equal, so this makes sure that real matches were
    // compared.
    EXPECT_GT(std::count_if(got.begin(), got.end(), [](const SiftFeature& f) { return f.match >= 0; }), 100);
}

} // namespace
} // namespace Kavo
