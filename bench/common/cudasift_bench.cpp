// SIFT extraction of a 960 x 540 grey scene and matching of two 1024-feature
// sets on the CUDA stand-in (one worker thread), beside OpenCV's SIFT
// (detectAndCompute) and brute-force L2 matcher (two nearest) on the same
// image and descriptors, OpenCV held to one thread. Correct matches (within
// 2 px of the known transform, mutual for ours, ratio 0.8 for OpenCV) are
// counted once before timing and reported as counters.
//
// Ours are counted at the feature detector's operating point: its threshold
// controller settles where an image gives 976 features, each camera on its
// own threshold, so the 1024 slots never overflow. The full sets the timing
// uses (threshold 4, far more points than slots) keep whichever points took
// a slot first, in octave and tile order rather than by strength; their
// correct matches are reported beside, as ours_correct_full.

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <cmath>

#include "bench_pair.h"
#include "common/sift_rig.h"
#include "common/sift_test_scene.h"

namespace {

using namespace Kavo;

const test::Similarity kMoved{0.85, 0.35, 110.0, -60.0};

struct Scene {
    std::vector<float> a, b; // rows of the rig's pitch
    cv::Mat grayA, grayB;    // 8-bit
};

Scene make_scene(i64 pitch) {
    Scene s;
    const auto blobs = test::make_blobs(960, 540, 1500, 11);
    s.a = test::render_scene(blobs, {}, 960, 540, pitch);
    s.b = test::render_scene(blobs, kMoved, 960, 540, pitch);
    const auto to8 = [pitch](const std::vector<float>& f) {
        cv::Mat m(540, 960, CV_8U);
        for (i32 y = 0; y < 540; ++y) {
            for (i32 x = 0; x < 960; ++x) {
                m.at<u8>(y, x) = static_cast<u8>(f[static_cast<size_t>(y * pitch + x)] / 4.0f + 0.5f);
            }
        }
        return m;
    };
    s.grayA = to8(s.a);
    s.grayB = to8(s.b);
    return s;
}

// The threshold the detector's controller settles on for this image: the
// largest feature count not above its target of 976 (counts fall as the
// threshold rises), found by bisection.
float operating_threshold(test::SiftRig& rig, const std::vector<float>& pixels) {
    constexpr u32 kTarget = 976;
    float lo = 0.5f, hi = 64.0f; // count(lo) > target >= count(hi)
    for (i32 i = 0; i < 14; ++i) {
        const float mid = 0.5f * (lo + hi);
        rig.extract(pixels, mid);
        (rig.rawCount > kTarget ? lo : hi) = mid;
    }
    return hi;
}

bool within(double ax, double ay, double bx, double by) {
    double ex, ey;
    kMoved.apply(ax, ay, ex, ey);
    return std::hypot(ex - bx, ey - by) < 2.0;
}

void BM_ExtractBesideOpenCv(benchmark::State& state) {
    cv::setNumThreads(1);
    test::SiftRig rig(960, 540);
    if (!kavo_bench::check(state, rig.ok(), "no SIFT rig on the stand-in")) {
        return;
    }
    const Scene scene = make_scene(rig.pitch());
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(1024);
    std::vector<cv::KeyPoint> keys;
    cv::Mat desc;
    size_t ours = 0;
    kavo_bench::run_pair(
        state,
        [&] {
            ours = rig.extract(scene.a, 11.0f).size();
            return ours > 200;
        },
        [&] {
            keys.clear();
            sift->detectAndCompute(scene.grayA, cv::noArray(), keys, desc);
            return keys.size() > 200;
        });
    state.counters["ours_features"] = static_cast<double>(ours);
    state.counters["base_features"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_ExtractBesideOpenCv)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_Match1024BesideOpenCv(benchmark::State& state) {
    cv::setNumThreads(1);
    test::SiftRig rig(960, 540);
    if (!kavo_bench::check(state, rig.ok(), "no SIFT rig on the stand-in")) {
        return;
    }
    const Scene scene = make_scene(rig.pitch());
    // Threshold 4 finds far more than 1024: both sets are full.
    std::vector<SiftFeature> a = rig.extract(scene.a, 4.0f);
    std::vector<SiftFeature> b = rig.extract(scene.b, 4.0f);
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(1024);
    std::vector<cv::KeyPoint> ka, kb;
    cv::Mat da, db;
    sift->detectAndCompute(scene.grayA, cv::noArray(), ka, da);
    sift->detectAndCompute(scene.grayB, cv::noArray(), kb, db);
    if (!kavo_bench::check(state, a.size() == 1024 && b.size() == 1024, "our feature sets are not full") ||
        !kavo_bench::check(state, da.rows > 900 && db.rows > 900, "OpenCV found too few features")) {
        return;
    }
    // Correct matches, counted once: mutual ones, and of those the ones
    // keyframe matching keeps with its default score and ambiguity limits.
    struct Correct {
        i32 mutual = 0, correct = 0, kept = 0, keptCorrect = 0;
    };
    const auto count_correct = [&](const std::vector<SiftFeature>& p, const std::vector<SiftFeature>& q) {
        const auto pq = test::match(*rig.context_, p, q);
        const auto qp = test::match(*rig.context_, q, p);
        const auto good = [](const SiftFeature& f) { return f.score > 0.95f && f.ambiguity < 0.95f; };
        Correct c;
        for (size_t i = 0; i < pq.size(); ++i) {
            const i32 j = pq[i].match;
            if (j < 0 || qp[static_cast<size_t>(j)].match != static_cast<i32>(i)) {
                continue;
            }
            const bool ok = within(p[i].x, p[i].y, q[static_cast<size_t>(j)].x, q[static_cast<size_t>(j)].y);
            ++c.mutual;
            c.correct += ok;
            if (good(pq[i]) && good(qp[static_cast<size_t>(j)])) {
                ++c.kept;
                c.keptCorrect += ok;
            }
        }
        return c;
    };
    const Correct full = count_correct(a, b);
    const float thresholdA = operating_threshold(rig, scene.a);
    const float thresholdB = operating_threshold(rig, scene.b);
    const std::vector<SiftFeature> oa = rig.extract(scene.a, thresholdA);
    const std::vector<SiftFeature> ob = rig.extract(scene.b, thresholdB);
    const Correct ours = count_correct(oa, ob);
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(da, db, knn, 2);
    i32 baseCorrect = 0, baseKept = 0;
    for (const auto& m : knn) {
        if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
            ++baseKept;
            const cv::Point2f p = ka[static_cast<size_t>(m[0].queryIdx)].pt;
            const cv::Point2f q = kb[static_cast<size_t>(m[0].trainIdx)].pt;
            baseCorrect += within(p.x, p.y, q.x, q.y);
        }
    }
    SiftFeatureSet d1, d2;
    sift_device_allocate(d1, 1024);
    sift_device_allocate(d2, 1024);
    cuda_driver().cuMemcpyHtoD(sift_device_ptr(d1), a.data(), a.size() * sizeof(SiftFeature));
    cuda_driver().cuMemcpyHtoD(sift_device_ptr(d2), b.data(), b.size() * sizeof(SiftFeature));
    d1.count = d2.count = 1024;
    kavo_bench::run_pair(
        state,
        [&] {
            matchSiftData(*rig.context_, d1, d2, rig.stream_);
            cuda_driver().cuEventRecord(rig.event_, rig.stream_);
            return cuda_driver().cuEventSynchronize(rig.event_) == CUDA_SUCCESS;
        },
        [&] {
            knn.clear();
            matcher.knnMatch(da, db, knn, 2);
            return knn.size() == static_cast<size_t>(da.rows);
        });
    sift_device_release(d1);
    sift_device_release(d2);
    state.counters["ours_correct"] = ours.correct;
    state.counters["ours_mutual"] = ours.mutual;
    state.counters["ours_kept"] = ours.kept;
    state.counters["ours_kept_correct"] = ours.keptCorrect;
    state.counters["ours_features"] = static_cast<double>(std::min(oa.size(), ob.size()));
    state.counters["ours_threshold_a"] = thresholdA;
    state.counters["ours_threshold_b"] = thresholdB;
    state.counters["ours_correct_full"] = full.correct;
    state.counters["ours_mutual_full"] = full.mutual;
    state.counters["base_correct"] = baseCorrect;
    state.counters["base_ratio_kept"] = baseKept;
    state.counters["base_features"] = std::min(da.rows, db.rows);
}
BENCHMARK(BM_Match1024BesideOpenCv)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
