// Load and diff of a panorama video settings record with 16 input streams
// (a large rig), each stream a different capture kind with a few values away
// from their defaults. Loads are measured from text saved with and without
// defaults; "per_stream_us" is CPU microseconds per stream (Google Benchmark
// prints it with an "s" suffix). Baselines, timed in the same iterations
// (bench/bench_pair.h): libconfig's bare parse of the same text for a load, a
// copy of the record for a diff.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "config/panorama_video_settings.h"
#include "libconfig_baseline.h"

namespace {

using namespace Kavo::Config;

constexpr int kStreams = 16;

PanoramaVideoSettings make_settings() {
    PanoramaVideoSettings settings;
    settings.use_lut = true;
    settings.lut = "luts/rig.cube";
    settings.contrast = 1.1f;
    settings.gain = {1.0f, 0.95f, 1.05f};
    for (int i = 0; i < kStreams; ++i) {
        PanoramaVideoStream stream;
        stream.id = i;
        stream.name = "camera " + std::to_string(i);
        stream.output_alignment_id = i;
        PanoramaVideoStreamVideo& video = stream.typeData.video;
        video.width = 1920;
        video.height = 1080;
        video.fps = 30.0f;
        video.crop.left = 0.01f * static_cast<float>(i);
        video.crop.circular = 0.5f;
        video.image_transfer.gamma = 2.2f;
        video.image_transfer.high_cut = 0.9f;
        PanoramaVideoStreamCaptureVideo& capture = video.capture;
        capture.impl = static_cast<PanoramaVideoStreamCaptureVideoType>(
            i % panorama_video_stream_capture_video_type_names.count);
        capture.implData.gstreamer.pipeline = "videotestsrc ! appsink name=s" + std::to_string(i);
        capture.implData.ffmpeg.file = "recordings/cam" + std::to_string(i) + ".mkv";
        capture.implData.ids.serial = "4103" + std::to_string(i);
        capture.implData.ids.exposure_time = 8.0f;
        capture.implData.v4l2.device = "/dev/video" + std::to_string(i);
        capture.implData.gig_e.serial = "GE" + std::to_string(i);
        capture.implData.gig_e.genicam_config.integer_configs.resize(4);
        capture.implData.argus.gain = 2.0f;
        capture.implData.clone.calibration_size = {1920, 1080};
        settings.streams.push_back(std::move(stream));
    }
    return settings;
}

void set_per_stream(benchmark::State& state) {
    state.counters["per_stream_us"] = benchmark::Counter(
        kStreams * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PanoramaSettingsLoad(benchmark::State& state) {
    const PanoramaVideoSettings settings = make_settings();
    std::string text;
    settings.saveToMemory(&text, state.range(0) != 0);
    kavo_bench::run_pair(
        state, [&] { return PanoramaVideoSettings::New::loadFromMemory(text.c_str()).has_value(); },
        [&] { return Kavo::bench::libconfig_parse(text); });
    set_per_stream(state);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_PanoramaSettingsLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Arg 0: the copy equals the original (the common "anything changed?" check);
// arg 1: one value of the last stream's capture differs.
void BM_PanoramaSettingsDiff(benchmark::State& state) {
    const PanoramaVideoSettings settings = make_settings();
    PanoramaVideoSettings changed = settings;
    if (state.range(0) != 0) {
        changed.streams.back().typeData.video.crop.right = 0.25f;
    }
    std::vector<Change> changes;
    const bool expectChanges = state.range(0) != 0;
    kavo_bench::run_pair(
        state,
        [&] {
            changes.clear();
            changed.diff(settings, &changes);
            return changes.empty() != expectChanges;
        },
        [&] {
            PanoramaVideoSettings copy = settings;
            benchmark::DoNotOptimize(copy.streams.data());
            return copy.streams.size() == settings.streams.size();
        });
    set_per_stream(state);
    state.counters["changes"] = static_cast<double>(changes.size());
}
BENCHMARK(BM_PanoramaSettingsDiff)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
