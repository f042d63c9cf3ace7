// Encode latency per frame, ours beside bare libx264 in the same iterations.
// Ours: the back-end's encode (read-back of the rendered texture, rgb_to_nv12,
// the libx264 stand-in); the baseline: libx264 itself, called directly with
// the parameters the stand-in gives it (ultrafast, zero latency, CBR with a
// one-frame VBV, same bitrate and frame rate) on the same NV12 frames. Sizes:
// 1080p30 at 8 Mbit/s and 720p60 at 5 Mbit/s. Counters: medians and 99th
// percentiles in ms, and the ratio of the medians (goal: within 1.5x under a
// load that keeps every core busy). HEVC: ours beside FFmpeg's libx265.
//
//   xvfb-run -a ./modules_bench --benchmark_filter="X264|Encode1080p|Nv12|Zerolatency" [--load]
// --load runs one busy thread per core beside the benchmark for its whole run
// (ours and the baseline see the same load).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <x264.h>
}

#include "common/cuda/cuda_device.h"
#include "common/cuda/rgb_to_nv12.h"
#include "encoder_test_support.h"
#include "gl_test_env.h"
#include "graphics/gl/global.h"
#include "modules/video_encoder/video_encoder_backend.h"

namespace Kavo {
namespace {

// Times one frame at a time through several encoders and reports the spread as counters. The
// benchmarks take their pictures from one cached set, built before their loops, so every encoder
// sees the same patterns in the same order. Where an encoder is timed, the code reads a steady
// clock around the encode, hands that time to the library as manual time and keeps it in a vector
// for the median and 99th percentile. The main function at the end starts optional load threads
// before the benchmarks and stops them afterwards.
constexpr i32 kW = 1920;
constexpr i32 kH = 1080;
constexpr i32 kPatterns = 30;
constexpr i64 kBitrate = 8000000;

struct Size {
    i32 w, h, fps;
    i64 bitrate;
};
// The benchmark argument indexes this table, so its order must match the Arg values and the labels
// of BM_EncodeBesideX264.
constexpr Size kSizes[] = {{1920, 1080, 30, 8000000}, {1280, 720, 60, 5000000}};

struct Frames {
    std::vector<std::vector<u8>> rgba; // top row first
    std::vector<std::vector<u8>> nv12; // tight pitch, as the encoder sees them
};

// Builds each pattern in both forms, so that index i is the same picture for an encoder fed by
// texture and for one fed NV12 directly.
Frames make_frames(i32 w, i32 h) {
    Frames r;
    for (i32 i = 0; i < kPatterns; ++i) {
        r.rgba.push_back(test::make_pattern(w, h, i));
        // Bottom-up rows as GL holds them, then the encoder's own conversion.
        std::vector<u8> flipped(r.rgba.back().size());
        for (i32 y = 0; y < h; ++y) {
            // Row y is taken from row h - 1 - y: at 1080 rows, output row 0 comes from row 1079.
            std::copy_n(&r.rgba.back()[static_cast<size_t>(h - 1 - y) * w * 4], w * 4,
                        &flipped[static_cast<size_t>(y) * w * 4]);
        }
        // NV12 is a full-size luma plane followed by a half-height plane of interleaved chroma,
        // hence 3/2 bytes per pixel: 3,110,400 bytes at 1920x1080.
        std::vector<u8> nv12(static_cast<size_t>(w) * h * 3 / 2);
        rgb_to_nv12(flipped.data(), w * 4, nv12.data(), w, h, w, ColorFormat::y_cb_cr_hd_reduced);
        r.nv12.push_back(std::move(nv12));
    }
    return r;
}

// The first call builds both sizes whichever is asked for, so it is slow and holds several hundred
// megabytes; call it before a timed loop. Only the width selects: any width other than kW gets the
// 1280x720 set.
const Frames& frames(i32 w = kW, i32 h = kH) {
    static const Frames big = make_frames(kW, kH);
    static const Frames small = make_frames(1280, 720);
    return w == kW ? big : small;
}

// Takes a copy, so sorting leaves the caller's samples in order. With an even count it returns the
// upper of the two middle values, without averaging: 300 samples give index 150.
r64 median(std::vector<r64> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Picks a sample by index, without interpolation: 300 samples give index 297, the third largest.
// With 100 samples or fewer the result is the maximum.
r64 p99(std::vector<r64> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// Without samples no counters are set, so a run that measured nothing does not show zeros as if
// they were timings.
void report(benchmark::State& state, const std::vector<r64>& ms) {
    if (!ms.empty()) {
        state.counters["median_ms"] = median(ms);
        state.counters["p99_ms"] = p99(ms);
    }
}

// Bare libx264 with the parameters the stand-in builds for the same settings.
struct BareX264 {
    x264_t* encoder = nullptr;
    x264_picture_t in{};
    i64 pts = 0;

    // Any failure leaves the encoder null, and the caller must check that before calling encode.
    // The preset fills the whole parameter struct, so it has to come first and the explicit values
    // after it; the profile is applied last.
    explicit BareX264(const Size& size) {
        x264_param_t p;
        if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) {
            return;
        }
        p.i_width = size.w;
        p.i_height = size.h;
        p.i_csp = X264_CSP_NV12;
        // The back-end declares 60/1 for H.264 whatever the stream's rate, and
        // the stand-in's one-frame VBV follows it.
        p.i_fps_num = 60;
        p.i_fps_den = 1;
        p.b_vfr_input = 0;
        p.i_bframe = 0;
        p.b_annexb = 1;
        p.b_repeat_headers = 1;
        p.i_log_level = X264_LOG_ERROR;
        // With no upper limit on the keyframe interval and scene cuts off, the frames after the
        // first are not made keyframes by interval or content, so no periodic large frame disturbs
        // the timings.
        p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
        p.i_keyint_min = 1;
        p.i_scenecut_threshold = 0;
        p.rc.i_rc_method = X264_RC_ABR;
        // x264 counts in kbit/s and kbit: 8,000,000 becomes 8000 with a buffer of 8000 / 60 = 133,
        // and 5,000,000 becomes 5000 with a buffer of 83.
        p.rc.i_bitrate = static_cast<int>(size.bitrate / 1000);
        p.rc.i_vbv_max_bitrate = p.rc.i_bitrate;
        p.rc.i_vbv_buffer_size = std::max(1, p.rc.i_bitrate / 60);
        // Filler data pads frames that come out too small, which holds the stream at a constant
        // rate.
        p.rc.b_filler = 1;
        if (x264_param_apply_profile(&p, "high") < 0) {
            return;
        }
        encoder = x264_encoder_open(&p);
        // The init call resets the picture, so format, plane count and strides are set after it.
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_NV12;
        in.img.i_plane = 2;
        in.img.i_stride[0] = size.w;
        // The chroma stride equals the luma stride, because each row holds w / 2 pairs of two
        // bytes.
        in.img.i_stride[1] = size.w;
    }
    ~BareX264() {
        if (encoder != nullptr) {
            x264_encoder_close(encoder);
        }
    }
    // Bytes of the access unit, or -1 on failure.
    int encode(const std::vector<u8>& nv12, const Size& size) {
        // x264's plane pointers are not const, hence the casts. No pixels are copied here: the
        // vector must stay alive through the call, and the chroma plane starts right after w * h
        // luma bytes.
        in.img.plane[0] = const_cast<u8*>(nv12.data());
        in.img.plane[1] = const_cast<u8*>(nv12.data()) + static_cast<size_t>(size.w) * size.h;
        in.i_pts = pts++;
        in.i_type = X264_TYPE_AUTO;
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        return x264_encoder_encode(encoder, &nals, &count, &in, &out);
    }
};

// H.264: ours and bare libx264 on the same frame in every iteration (which
// goes first alternates). Argument: index into kSizes.
void BM_EncodeBesideX264(benchmark::State& state) {
    const Size& size = kSizes[state.range(0)];
    if (!test::gl_test_context()) {
        state.SkipWithError("no GL context");
        return;
    }
    // Static, so the device is created once and reused when the function runs again for the other
    // size.
    static CudaDevice device = CudaDevice::create(0);
    Config::VideoEncoderSettings s;
    s.width = size.w;
    s.height = size.h;
    s.fps = static_cast<r32>(size.fps);
    s.codec = Config::VideoCodec::h264;
    s.preset = Config::NvencPreset::low_latency_high_performance;
    s.rate_control_mode = Config::NvencRateControlMode::cbr;
    s.frames_type = Config::NvencFramesType::p;
    s.bitrate = size.bitrate;
    VideoEncoderContext context;
    context.cuda = &device;
    context.configuratorConnected = true; // the settings' bitrate as given
    auto backend = create_video_encoder_backend(context, s);
    BareX264 bare(size);
    if (!backend || bare.encoder == nullptr) {
        state.SkipWithError("no encoder");
        return;
    }
    const Frames& f = frames(size.w, size.h);
    std::vector<r64> ours;
    std::vector<r64> base;
    PodVec<u8> out;
    i32 i = 0;
    auto ms_since = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<r64, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    // Reconfiguring, uploading and waiting for GL stay ahead of the clock, so the sample covers
    // the encode call with its read-back and conversion, but not the rendering of the picture.
    auto run_ours = [&] {
        backend->reconfigure(s, 1.0f);
        Texture t = backend->getInputTexture();
        test::upload_pattern(t, f.rgba[static_cast<size_t>(i % kPatterns)], size.w, size.h);
        gl_finish();
        const auto t0 = std::chrono::steady_clock::now();
        backend->encode(&out, {}, false);
        ours.push_back(ms_since(t0));
        return out.len > 0;
    };
    auto run_bare = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        const int n = bare.encode(f.nv12[static_cast<size_t>(i % kPatterns)], size);
        base.push_back(ms_since(t0));
        return n > 0;
    };
    for (auto _ : state) {
        // Even iterations run ours first, odd ones the baseline, so neither always gains from what
        // the other left in the caches. Both use the same i, which advances only after both
        // succeed; if the first fails, the second is not run.
        const bool ok = i % 2 == 0 ? run_ours() && run_bare() : run_bare() && run_ours();
        if (!ok) {
            state.SkipWithError("an encode produced no access unit");
            return;
        }
        // The time shown per iteration is the sum of both encoders, in seconds as the library
        // expects; the separate figures are in the counters.
        state.SetIterationTime((ours.back() + base.back()) / 1000.0);
        ++i;
    }
    state.counters["ours_median_ms"] = median(ours);
    state.counters["ours_p99_ms"] = p99(ours);
    state.counters["x264_median_ms"] = median(base);
    state.counters["x264_p99_ms"] = p99(base);
    state.counters["ratio"] = median(base) > 0 ? median(ours) / median(base) : 0.0;
    state.SetLabel(size.h == 1080 ? "1080p30" : "720p60");
}
BENCHMARK(BM_EncodeBesideX264)->Arg(0)->Arg(1)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// Argument 1 selects HEVC. The steps per frame follow BM_EncodeBesideX264, but without a baseline
// in the loop.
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
        if (out.len <= 0) {
            state.SkipWithError("the encode produced no access unit");
            return;
        }
        state.SetIterationTime(d / 1000.0);
        ms.push_back(d);
        bytes += out.len;
        ++i;
    }
    report(state, ms);
    // Average size of an access unit, which shows whether the rate control held: 33,333 bytes per
    // frame is about 266.7 kbit, the share of one frame in 8 Mbit/s at 30 fps. The max avoids a
    // division by zero when no iteration ran.
    state.counters["kbit_per_frame"] = static_cast<r64>(bytes) * 8.0 / 1000.0 / std::max(i, 1);
}
BENCHMARK(BM_BackendEncode1080p)->Arg(1)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// The conversion alone (part of the back-end's figure).
void BM_RgbToNv12_1080p(benchmark::State& state) {
    const Frames& f = frames();
    std::vector<u8> nv12(static_cast<size_t>(kW) * kH * 3 / 2);
    for (auto _ : state) {
        // The row order of the source does not matter here, since the output is only kept from
        // being optimised away.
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
    // libavcodec counts in bits, unlike x264's kbit. A peak rate equal to the average, with a
    // buffer of 8,000,000 / 30 = 266,666 bits, holds the stream near constant rate.
    ctx->bit_rate = kBitrate;
    ctx->rc_max_rate = kBitrate;
    ctx->rc_buffer_size = static_cast<int>(kBitrate / 30);
    ctx->max_b_frames = 0;
    // Private options reach the encoder only if they are set before avcodec_open2.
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
        // The encoder may still hold a reference to the last frame's buffers; this call then gives
        // the frame fresh ones, so the copy below cannot change a picture in use.
        av_frame_make_writable(frame);
        const std::vector<u8>& src = f.nv12[static_cast<size_t>(i % kPatterns)];
        for (i32 y = 0; y < kH; ++y) {
            // Copied row by row because linesize may be larger than the width.
            std::copy_n(&src[static_cast<size_t>(y) * kW], kW, frame->data[0] + y * frame->linesize[0]);
        }
        for (i32 y = 0; y < kH / 2; ++y) {
            const u8* uv = &src[static_cast<size_t>(kW) * kH + static_cast<size_t>(y) * kW];
            if (!hevc) {
                std::copy_n(uv, kW, frame->data[1] + y * frame->linesize[1]);
                continue;
            }
            for (i32 x = 0; x < kW / 2; ++x) {
                // Splits the pairs: byte 2x goes to the Cb plane and byte 2x + 1 to the Cr plane,
                // each kW / 2 wide.
                frame->data[1][y * frame->linesize[1] + x] = uv[2 * x];
                frame->data[2][y * frame->linesize[2] + x] = uv[2 * x + 1];
            }
        }
        // One tick of the 1/30 time base per frame. The timestamp keeps rising while the pattern
        // index wraps at 30.
        frame->pts = i;
        const auto t0 = std::chrono::steady_clock::now();
        if (avcodec_send_frame(ctx, frame) < 0) {
            state.SkipWithError("the encoder refused a frame");
            // Leaves the loop instead of returning, so that the packet, frame and context are
            // still freed below.
            break;
        }
        // One frame may give no packet or several, so the loop reads until the encoder has no more
        // to give.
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
BENCHMARK(BM_FfmpegZerolatency1080p)->Arg(1)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Kavo

int main(int argc, char** argv) {
    // --load: one busy thread per core for the whole run.
    std::atomic<bool> loaded{false};
    std::vector<std::thread> load;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load") == 0) {
            loaded = true;
            // Removes the flag by moving the later arguments down, before benchmark::Initialize
            // parses the list.
            for (int j = i; j + 1 < argc; ++j) {
                argv[j] = argv[j + 1];
            }
            --argc;
            break;
        }
    }
    // hardware_concurrency may return 0 when the count is unknown; at least one thread is then
    // started.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned c = 0; loaded && c < cores; ++c) {
        load.emplace_back([&loaded] {
            // Volatile, so the compiler has to keep the counting and the thread really occupies
            // its core.
            volatile unsigned long spin = 0;
            while (loaded.load(std::memory_order_relaxed)) {
                spin = spin + 1;
            }
        });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("load", loaded ? std::to_string(cores) + " busy threads" : "none added");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must be cleared before the joins: the threads spin until they see it false, and they refer
    // to this local variable, so main has to outlive them.
    loaded = false;
    for (std::thread& t : load) {
        t.join();
    }
    return 0;
}
