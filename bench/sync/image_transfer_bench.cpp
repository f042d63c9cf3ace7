// Pictures per second through an image transfer: the capture side's copy
// into the mapped slot and commit, then the render side's upload, conversion
// and mipmaps, finished with glFinish (GPU-side cost on the current driver,
// llvmpipe here). Also frame_copy_image_data beside a plain memcpy of the
// same bytes, and a decoded picture handed over by reference beside the
// copy into the slot.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" ./image_transfer_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_pair.h"
#include "graphics/gl/global.h"
#include "sync/image_transfer_factory.h"
#include "sync/image_transfer_formats.h"
#include "test_host.h"

namespace {

using namespace Kavo;

struct Source {
    std::vector<u8> bytes[3];
    Frame frame;
};

Source make_source(VideoCaptureFormat format, Vec2i size) {
    Source s;
    const PlaneLayout l = frame_get_plane_layout(format, size.x, size.y);
    i32 sizes[3] = {}, strides[3] = {};
    u8* planes[3] = {};
    for (int i = 0; i < frame_plane_count(format); ++i) {
        s.bytes[i].resize(static_cast<size_t>(l.rowBytes[i]) * l.rows[i]);
        for (size_t k = 0; k < s.bytes[i].size(); ++k) {
            s.bytes[i][k] = static_cast<u8>(k * 13 + i);
        }
        sizes[i] = static_cast<i32>(s.bytes[i].size());
        strides[i] = l.rowBytes[i];
        planes[i] = s.bytes[i].data();
    }
    s.frame = frame_new_from_external_data(format, size.x, size.y, sizes, strides, planes);
    return s;
}

void BM_UploadAndConvert(benchmark::State& state) {
    const auto format = static_cast<VideoCaptureFormat>(state.range(0));
    const Vec2i size{static_cast<i32>(state.range(1)), static_cast<i32>(state.range(2))};
    if (!test::render_thread_with_gl()) {
        state.SkipWithError("no GL context");
        return;
    }
    test::TestHost host;
    std::unique_ptr<ImageTransfer> transfer = instance_image_transfer(&host, format, size);
    const Source source = make_source(format, size);
    ImageTransferSettings settings;
    for (auto _ : state) {
        Frame* slot = transfer->acquireFrame();
        if (slot == nullptr || !frame_copy_image_data(source.frame, slot)) {
            state.SkipWithError("no slot or the copy failed");
            break;
        }
        transfer->commitFrame(OptionalFrameMetadata());
        transfer->swapTextures(settings, 0.0);
        gl_finish();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(video_capture_format_name(format));
}

void formats(benchmark::internal::Benchmark* b) {
    for (int f = 0; f <= 15; ++f) {
        b->Args({f, 1920, 1080});
        b->Args({f, 3840, 2160});
    }
}
BENCHMARK(BM_UploadAndConvert)->Apply(formats)->Unit(benchmark::kMillisecond)->UseRealTime();

// A YUV picture laid out as libavcodec leaves it (three planes apart, rows
// padded to 64 bytes more) through the transfer by reference
// (commitSharedFrame: the upload reads it in place) beside the copy into
// the slot that every other producer makes, each until the picture is
// converted (glFinish). Counters: the pair's times and ratio, and each
// side's render-thread part (swap, upload, conversion) as render_ours_us
// and render_base_us.
void BM_SharedBesideCopiedYuv(benchmark::State& state) {
    const Vec2i size{static_cast<i32>(state.range(0)), static_cast<i32>(state.range(1))};
    if (!test::render_thread_with_gl()) {
        state.SkipWithError("no GL context");
        return;
    }
    test::TestHost host;
    ImageTransferYuv shared(&host, size, TextureFilter::Linear, false);
    ImageTransferYuv copied(&host, size, TextureFilter::Linear, false);
    const PlaneLayout l = frame_get_plane_layout(VideoCaptureFormat::yuv, size.x, size.y);
    std::vector<u8> planes[3];
    i32 sizes[3] = {}, strides[3] = {};
    u8* starts[3] = {};
    for (int i = 0; i < 3; ++i) {
        strides[i] = l.rowBytes[i] + 64;
        planes[i].resize(static_cast<size_t>(strides[i]) * l.rows[i]);
        for (size_t k = 0; k < planes[i].size(); ++k) {
            planes[i][k] = static_cast<u8>(k * 13 + i);
        }
        sizes[i] = static_cast<i32>(planes[i].size());
        starts[i] = planes[i].data();
    }
    const Frame picture = frame_new_from_external_data(VideoCaptureFormat::yuv, size.x, size.y, sizes, strides, starts);
    const std::shared_ptr<const void> owner = std::make_shared<int>(0);
    ImageTransferSettings settings;
    std::vector<double> renderOurs;
    std::vector<double> renderBase;
    auto show = [&](ImageTransferYuv& t, std::vector<double>& times) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool uploaded = t.swapTextures(settings, 0.0);
        gl_finish();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        return uploaded;
    };
    kavo_bench::run_pair(
        state,
        [&] { return shared.commitSharedFrame(picture, owner, OptionalFrameMetadata()) && show(shared, renderOurs); },
        [&] {
            Frame* slot = copied.acquireFrame();
            if (slot == nullptr || !frame_copy_image_data(picture, slot)) {
                return false;
            }
            copied.commitFrame(OptionalFrameMetadata());
            return show(copied, renderBase);
        });
    state.counters["render_ours_us"] = kavo_bench::median_of(renderOurs);
    state.counters["render_base_us"] = kavo_bench::median_of(renderBase);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedBesideCopiedYuv)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameCopy(benchmark::State& state) {
    const Vec2i size{1920, 1080};
    const Source source = make_source(VideoCaptureFormat::rgba, size);
    std::vector<u8> out(source.bytes[0].size());
    const i32 sizes[3] = {static_cast<i32>(out.size()), 0, 0};
    const i32 strides[3] = {size.x * 4, 0, 0};
    u8* planes[3] = {out.data(), nullptr, nullptr};
    Frame dst = frame_new_from_external_data(VideoCaptureFormat::rgba, size.x, size.y, sizes, strides, planes);
    for (auto _ : state) {
        if (!frame_copy_image_data(source.frame, &dst)) {
            state.SkipWithError("the copy failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(out.size()));
}
BENCHMARK(BM_FrameCopy);

void BM_FrameCopyPaddedRows(benchmark::State& state) {
    // Destination rows padded by 64 bytes: the copy goes row by row.
    const Vec2i size{1920, 1080};
    const Source source = make_source(VideoCaptureFormat::rgba, size);
    const i32 stride = size.x * 4 + 64;
    std::vector<u8> out(static_cast<size_t>(stride) * size.y);
    const i32 sizes[3] = {static_cast<i32>(out.size()), 0, 0};
    const i32 strides[3] = {stride, 0, 0};
    u8* planes[3] = {out.data(), nullptr, nullptr};
    Frame dst = frame_new_from_external_data(VideoCaptureFormat::rgba, size.x, size.y, sizes, strides, planes);
    for (auto _ : state) {
        if (!frame_copy_image_data(source.frame, &dst)) {
            state.SkipWithError("the copy failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * size.x * 4 * size.y);
}
BENCHMARK(BM_FrameCopyPaddedRows);

void BM_Memcpy(benchmark::State& state) {
    const Source source = make_source(VideoCaptureFormat::rgba, {1920, 1080});
    std::vector<u8> out(source.bytes[0].size());
    for (auto _ : state) {
        std::memcpy(out.data(), source.bytes[0].data(), out.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(out.size()));
}
BENCHMARK(BM_Memcpy);

} // namespace

BENCHMARK_MAIN();
