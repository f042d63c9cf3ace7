// Render-thread time of one frame of continuous calibration on three 1920 x
// 1080 cameras beside the same frame with it off. Each frame every camera
// reports a new picture (its stamp advances; the upload itself is the same
// with calibration on or off and is left out), then AutoCalibration::update
// runs: on, it starts the detectors' extractions where the previous one is
// done (grey conversion read back from the texture on the calling thread,
// SIFT queued on the stand-in's stream worker), polls their events and
// matches keyframes; off, it returns at once. Both end with glFinish.
// Frames are paced as at 60 Hz (each pair of frames starts 16.7 ms after the
// last, the wait untimed), so queued work runs between frames as it would.
// Goal: median under 2 ms added per frame, the read-back included.
//
//   ./processing_bench --benchmark_filter=BM_ContinuousCalibrationFrame    (headless EGL: no display)
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench_pair.h"
#include "common/cuda/cuda_device.h"
#include "gl_test_env.h"
#include "graphics/gl/global.h"
#include "processing/auto_calibration/auto_calibration.h"
#include "processing/auto_calibration/scene_texture.h"
#include "processing/auto_calibration/synthetic_rig.h"

namespace {

using namespace Kavo;

constexpr i32 kWidth = 1920;
constexpr i32 kHeight = 1080;

using Camera = test::PictureSource;

void BM_ContinuousCalibrationFrameBesideOff(benchmark::State& state) {
    if (!test::gl_test_context()) {
        state.SkipWithError(test::gl_test_context_error().c_str());
        return;
    }
    CudaDevice device = CudaDevice::create(0);
    AutoCalibration on = AutoCalibration::create(nullptr, device.isValid());
    if (!kavo_bench::check(state, on.isValid(), "continuous calibration could not be made")) {
        return;
    }
    Config::PanoramaVideoSettings onSettings = test::rig_settings({1, 2, 3});
    onSettings.auto_calibration.active = true;
    onSettings.auto_calibration.observation_batch_size = 2000;
    Config::PanoramaVideoSettings offSettings = onSettings;
    offSettings.auto_calibration.active = false;
    AutoCalibration off = AutoCalibration::create(nullptr, device.isValid());

    std::vector<Camera> cameras(3);
    std::vector<AutoCalibrationCapture> list;
    for (i32 i = 0; i < 3; ++i) {
        cameras[static_cast<size_t>(i)].texture = test::scene_texture(
            kWidth, kHeight, {1.0, 0.0, 40.0 * i, 0.0}, static_cast<u32>(5 + i), 400);
        list.push_back({i + 1, &cameras[static_cast<size_t>(i)]});
    }
    auto newPictures = [&] {
        for (Camera& c : cameras) {
            ++c.stamp;
        }
    };
    // Warm up: detectors built, a first extraction done.
    for (i32 i = 0; i < 20; ++i) {
        newPictures();
        on.update(onSettings, list);
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    kavo_bench::run_pair_with(
        state,
        [&] {
            newPictures();
            on.update(onSettings, list);
            gl_finish();
            return onSettings.auto_calibration.active; // a CUDA failure switches it off
        },
        [&] {
            newPictures();
            off.update(offSettings, list);
            gl_finish();
            return true;
        },
        [&] {
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
            if (Clock::now() > next) {
                next = Clock::now(); // a late frame starts the pace again
            }
        });
    state.counters["keyframes"] = on.keyframesTaken();
}
BENCHMARK(BM_ContinuousCalibrationFrameBesideOff)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
