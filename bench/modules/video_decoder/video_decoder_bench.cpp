// Pictures per second of H.264 at 1080p and 4K: the software decoder's path
// (push one access unit, decode on its thread, copy into the YUV transfer,
// upload and convert on GL, until the picture is shown) beside libavcodec's
// bare decode of the same access units with the same threading (one thread,
// low delay). Clips are made by the ffmpeg tool when the benchmark starts.
// BM_DecodeAndPublishBesideBare runs the decoder's side and the bare decode
// alternately in the same iterations (bench_pair.h), so that load from other
// work falls on both alike.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" ./modules_bench --benchmark_filter='SoftwareDecode|BareDecode|DecodeAndPublish'
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/bench_pair.h"
#include "gl_test_env.h"
#include "graphics/gl/global.h"
#include "h264_fixture.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "test_host.h"
#include "utils/chrono.h"
#include "utils/thread.h"

namespace {

using namespace Kavo;

constexpr i32 kFrames = 30;

const std::vector<std::vector<u8>>& clip(i32 width, i32 height) {
    static std::map<i32, std::vector<std::vector<u8>>> clips;
    auto it = clips.find(width);
    if (it == clips.end()) {
        const std::string dir = test::make_temp_dir("decode_bench");
        const std::string path = test::make_h264_clip(
            dir, "clip", "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30",
            kFrames, "-pix_fmt yuv420p -g 30 -colorspace bt709 -color_primaries bt709 -color_trc bt709");
        it = clips.emplace(width, test::split_access_units(test::read_bytes(path))).first;
    }
    return it->second;
}

// What the software-path benchmarks run on: the clip of the benchmark's size
// and a transfer on the test host that decodes H.264 in software.
struct SoftwarePath {
    explicit SoftwarePath(const std::vector<std::vector<u8>>& units_) : units(units_) {}
    const std::vector<std::vector<u8>>& units;
    test::TestHost host;
    ImageTransferSettings settings;
    std::unique_ptr<ImageTransferHwDecoder> transfer;
};

// Null, with the benchmark skipped, without a GL context.
std::unique_ptr<SoftwarePath> software_path(benchmark::State& state) {
    if (!test::render_thread_with_gl()) {
        state.SkipWithError("no GL context");
        return nullptr;
    }
    auto path = std::make_unique<SoftwarePath>(
        clip(static_cast<i32>(state.range(0)), static_cast<i32>(state.range(1))));
    path->settings.nvdec_codec = Config::NvdecCodec::h264;
    path->transfer = ImageTransferHwDecoder::create(&path->host, path->settings);
    return path;
}

void BM_SoftwareDecodeAndShow(benchmark::State& state) {
    const std::unique_ptr<SoftwarePath> path = software_path(state);
    if (path == nullptr) {
        return;
    }
    const auto& units = path->units;
    const ImageTransferSettings& settings = path->settings;
    ImageTransferHwDecoder* transfer = path->transfer.get();
    u16 n = 0;
    for (auto _ : state) {
        const auto& unit = units[n % units.size()];
        FrameMetadata m;
        m.value16 = n;
        transfer->pushCodedFrame({unit.data(), static_cast<i32>(unit.size())}, OptionalFrameMetadata(m));
        const r64 deadline = time_now_seconds() + 10.0;
        bool shown_in_time = false;
        while (time_now_seconds() < deadline) {
            transfer->swapTextures(settings, 0.0);
            const OptionalFrameMetadata shown = transfer->getLastUploadedMetadata();
            if (shown.has_value() && shown->value16 == n) {
                shown_in_time = true;
                break;
            }
            time_sleep_us(100);
        }
        if (!shown_in_time) {
            state.SkipWithError("a picture was never shown");
            break;
        }
        gl_finish();
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoftwareDecodeAndShow)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The decoder's side alone: push, decode on its thread and copy into the
// transfer's slot, one picture at a time (renders once at the start to make
// the transfer), without GL: the software path where GL is not the limit.
void BM_SoftwareDecodeAndPublish(benchmark::State& state) {
    const std::unique_ptr<SoftwarePath> path = software_path(state);
    if (path == nullptr) {
        return;
    }
    const auto& units = path->units;
    const ImageTransferSettings& settings = path->settings;
    ImageTransferHwDecoder* transfer = path->transfer.get();
    // The first picture makes the decoder's transfer.
    transfer->pushCodedFrame({units[0].data(), static_cast<i32>(units[0].size())}, OptionalFrameMetadata());
    while (!transfer->swapTextures(settings, 0.0)) {
        time_sleep_us(100);
    }
    transfer->takeNewFrameCount();
    size_t n = 1;
    i32 lost = 0;
    for (auto _ : state) {
        const auto& unit = units[n++ % units.size()];
        transfer->pushCodedFrame({unit.data(), static_cast<i32>(unit.size())}, OptionalFrameMetadata());
        // Until the decode thread has put the picture into the transfer's slot.
        const r64 deadline = time_now_seconds() + 10.0;
        while (transfer->takeNewFrameCount() == 0) {
            if (time_now_seconds() > deadline) {
                ++lost;
                break;
            }
            time_sleep_us(20);
        }
    }
    state.counters["lost"] = lost;
    if (lost > 0) {
        state.SkipWithError("pictures were lost");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoftwareDecodeAndPublish)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// libavcodec alone, set up as the software decoder sets it up (one thread,
// low delay).
class BareDecoder {
public:
    BareDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context = avcodec_alloc_context3(codec);
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context->thread_count = 1;
        opened = avcodec_open2(context, codec, nullptr) == 0;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
    }
    ~BareDecoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    BareDecoder(const BareDecoder&) = delete;
    BareDecoder& operator=(const BareDecoder&) = delete;

    // Pictures the unit gave, or -1 when the decoder refused it.
    i32 decode(const std::vector<u8>& unit) {
        av_new_packet(packet, static_cast<int>(unit.size()));
        std::memcpy(packet->data, unit.data(), unit.size());
        const int sent = avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        if (sent < 0) {
            return -1;
        }
        i32 pictures = 0;
        while (avcodec_receive_frame(context, frame) == 0) {
            ++pictures;
            benchmark::DoNotOptimize(frame->data[0]);
            av_frame_unref(frame);
        }
        return pictures;
    }

    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool opened = false;
};

void BM_BareDecode(benchmark::State& state) {
    const auto& units = clip(static_cast<i32>(state.range(0)), static_cast<i32>(state.range(1)));
    BareDecoder bare;
    size_t n = 0;
    i64 decoded = 0;
    for (auto _ : state) {
        const i32 pictures = bare.decode(units[n++ % units.size()]);
        if (pictures < 0) {
            state.SkipWithError("the decoder refused a packet");
            break;
        }
        decoded += pictures;
    }
    if (state.iterations() > 0 && decoded == 0) {
        state.SkipWithError("no picture decoded");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareDecode)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Waits for the decoder's next picture on the transfer's new-picture signal,
// as the render thread's video sync does (asleep with the shortest time
// slice, awake with the default), and takes the count.
bool wait_for_published(NewFrameSignal& signal) {
    use_waking_time_slice();
    bool arrived = false;
    {
        std::unique_lock<std::mutex> lock(signal.mutex);
        arrived = signal.condition.wait_for(lock, std::chrono::seconds(10),
                                            [&] { return signal.count.load() > 0; });
        signal.count = 0;
    }
    use_working_time_slice();
    return arrived;
}

// The decoder's side (push, decode on its thread, copy into the transfer's
// slot, the waiting thread woken) beside the bare decode of the same access
// unit, alternately in every iteration. Both decode the same sequence from the
// same first picture; each step is one access unit and one picture.
void BM_DecodeAndPublishBesideBare(benchmark::State& state) {
    const std::unique_ptr<SoftwarePath> path = software_path(state);
    if (path == nullptr) {
        return;
    }
    const auto& units = path->units;
    ImageTransferHwDecoder* transfer = path->transfer.get();
    NewFrameSignal* signal = transfer->getNewFrameSignal();
    BareDecoder bare;
    if (!kavo_bench::check(state, signal != nullptr && bare.opened, "no decoder")) {
        return;
    }
    // The first picture makes the decoder's transfer; the bare decoder starts
    // from the same picture.
    transfer->pushCodedFrame({units[0].data(), static_cast<i32>(units[0].size())}, OptionalFrameMetadata());
    const r64 deadline = time_now_seconds() + 10.0;
    while (!transfer->swapTextures(path->settings, 0.0) && time_now_seconds() < deadline) {
        time_sleep_us(100);
    }
    transfer->takeNewFrameCount();
    if (!kavo_bench::check(state, bare.decode(units[0]) == 1, "the bare decoder gave no first picture")) {
        return;
    }
    size_t ours = 1;
    size_t base = 1;
    kavo_bench::run_pair(
        state,
        [&] {
            const auto& unit = units[ours++ % units.size()];
            transfer->pushCodedFrame({unit.data(), static_cast<i32>(unit.size())}, OptionalFrameMetadata());
            return wait_for_published(*signal);
        },
        [&] { return bare.decode(units[base++ % units.size()]) == 1; });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndPublishBesideBare)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
