// Encode latency per 1080p frame (low-latency preset -> ultrafast, 8 Mbit/s
// CBR, moving pattern): the back-end's encode (read-back of the rendered
// texture, rgb_to_nv12, the libx264 or libx265 stand-in) beside FFmpeg's
// libx264 / libx265 encoder with -tune zerolatency at the same preset and
// bitrate on the same NV12 frames; argument 0 H.264, 1 HEVC. Median and
// 99th percentile in ms as counters.
// Run by hand under a display: xvfb-run -a ./video_encoder_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "common/cuda/cuda_device.h"
#include "common/cuda/rgb_to_nv12.h"
#include "encoder_test_support.h"
#include "gl_test_env.h"
#include "modules/video_encoder/video_encoder_backend.h"

namespace Kavo {
namespace {

constexpr i32 kW = 1920;
constexpr i32 kH = 1080;
constexpr i32 kPatterns = 30;
constexpr i64 kBitrate = 8000000;

struct Frames {
    std::vector<std::vector<u8>> rgba; // top row first
    std::vector<std::vector<u8>> nv12; // tight pitch, as the encoder sees them
};

const Frames& frames() {
    static const Frames f = [] {
        Frames r;
        for (i32 i = 0; i < kPatterns; ++i) {
            r.rgba.push_back(test::make_pattern(kW, kH, i));
            // Bottom-up rows as GL holds them, then the encoder's own conversion.
            std::vector<u8> flipped(r.rgba.back().size());
            for (i32 y = 0; y < kH; ++y) {
                std::copy_n(&r.rgba.back()[static_cast<size_t>(kH - 1 - y) * kW * 4], kW * 4,
                            &flipped[static_cast<size_t>(y) * kW * 4]);
            }
            std::vector<u8> nv12(static_cast<size_t>(kW) * kH * 3 / 2);
            rgb_to_nv12(flipped.data(), kW * 4, nv12.data(), kW, kH, kW, ColorFormat::y_cb_cr_hd_reduced);
            r.nv12.push_back(std::move(nv12));
        }
        return r;
    }();
    return f;
}

void report(benchmark::State& state, std::vector<r64>& ms) {
    if (ms.empty()) {
        return;
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_BackendEncode1080p(benchmark::State& state) {
    const bool hevc = state.range(0) == 1;
    if (!test::gl_test_context()) {
        state.SkipWithError("no GL context");
        return;
    }
    static CudaDevice device = CudaDevice::create(0);
    Config::VideoEncoderSettings s;
    s.width = kW;
    s.height = kH;
    s.codec = hevc ? Config::VideoCodec::hevc : Config::VideoCodec::h264;
    s.preset = Config::NvencPreset::low_latency_high_performance;
    s.rate_control_mode = Config::NvencRateControlMode::cbr;
    s.frames_type = Config::NvencFramesType::p;
    s.bitrate = kBitrate;
    VideoEncoderContext context;
    context.cuda = &device;
    context.configuratorConnected = true; // the settings' bitrate as given
    auto backend = create_video_encoder_backend(context, s);
    if (!backend) {
        state.SkipWithError("no encoder");
        return;
    }
    const Frames& f = frames();
    std::vector<r64> ms;
    PodVec<u8> out;
    i32 i = 0;
    i64 bytes = 0;
    for (auto _ : state) {
        backend->reconfigure(s, 1.0f);
        Texture t = backend->getInputTexture();
        test::upload_pattern(t, f.rgba[static_cast<size_t>(i % kPatterns)], kW, kH);
        const auto t0 = std::chrono::steady_clock::now();
        backend->encode(&out, {}, false);
        const r64 d = std::chrono::duration<r64, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(d / 1000.0);
        ms.push_back(d);
        bytes += out.len;
        ++i;
    }
    report(state, ms);
    state.counters["kbit_per_frame"] = static_cast<r64>(bytes) * 8.0 / 1000.0 / std::max(i, 1);
}
BENCHMARK(BM_BackendEncode1080p)->Arg(0)->Arg(1)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// The conversion alone (part of the back-end's figure).
void BM_RgbToNv12_1080p(benchmark::State& state) {
    const Frames& f = frames();
    std::vector<u8> nv12(static_cast<size_t>(kW) * kH * 3 / 2);
    for (auto _ : state) {
        rgb_to_nv12(f.rgba[0].data(), kW * 4, nv12.data(), kW, kH, kW, ColorFormat::y_cb_cr_hd_reduced);
        benchmark::DoNotOptimize(nv12.data());
    }
}
BENCHMARK(BM_RgbToNv12_1080p)->Unit(benchmark::kMillisecond);

// Baseline: FFmpeg's libx264 / libx265, -preset ultrafast -tune zerolatency,
// 8 Mbit/s CBR (one-frame VBV at 30 fps).
void BM_FfmpegZerolatency1080p(benchmark::State& state) {
    const bool hevc = state.range(0) == 1;
    const char* name = hevc ? "libx265" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) {
        state.SkipWithError("libavcodec without the encoder");
        return;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kW;
    ctx->height = kH;
    // libx265 takes no NV12: the chroma is split into planes outside the timed part.
    const AVPixelFormat layout = hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
    ctx->pix_fmt = layout;
    ctx->time_base = {1, 30};
    ctx->framerate = {30, 1};
    ctx->bit_rate = kBitrate;
    ctx->rc_max_rate = kBitrate;
    ctx->rc_buffer_size = static_cast<int>(kBitrate / 30);
    ctx->max_b_frames = 0;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    if (hevc) {
        av_opt_set(ctx->priv_data, "x265-params", "log-level=none", 0);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("the encoder did not open");
        avcodec_free_context(&ctx);
        return;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = layout;
    frame->width = kW;
    frame->height = kH;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    const Frames& f = frames();
    std::vector<r64> ms;
    i64 i = 0;
    i64 bytes = 0;
    for (auto _ : state) {
        av_frame_make_writable(frame);
        const std::vector<u8>& src = f.nv12[static_cast<size_t>(i % kPatterns)];
        for (i32 y = 0; y < kH; ++y) {
            std::copy_n(&src[static_cast<size_t>(y) * kW], kW, frame->data[0] + y * frame->linesize[0]);
        }
        for (i32 y = 0; y < kH / 2; ++y) {
            const u8* uv = &src[static_cast<size_t>(kW) * kH + static_cast<size_t>(y) * kW];
            if (!hevc) {
                std::copy_n(uv, kW, frame->data[1] + y * frame->linesize[1]);
                continue;
            }
            for (i32 x = 0; x < kW / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = uv[2 * x];
                frame->data[2][y * frame->linesize[2] + x] = uv[2 * x + 1];
            }
        }
        frame->pts = i;
        const auto t0 = std::chrono::steady_clock::now();
        avcodec_send_frame(ctx, frame);
        while (avcodec_receive_packet(ctx, packet) == 0) {
            bytes += packet->size;
            av_packet_unref(packet);
        }
        const r64 d = std::chrono::duration<r64, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(d / 1000.0);
        ms.push_back(d);
        ++i;
    }
    report(state, ms);
    state.counters["kbit_per_frame"] = static_cast<r64>(bytes) * 8.0 / 1000.0 / static_cast<r64>(std::max<i64>(i, 1));
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}
BENCHMARK(BM_FfmpegZerolatency1080p)->Arg(0)->Arg(1)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Kavo

BENCHMARK_MAIN();
