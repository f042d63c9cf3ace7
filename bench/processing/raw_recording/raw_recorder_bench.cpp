// Recorder throughput: one second of 4K UYVY at 60 fps per iteration,
// pushed as a capture thread would (the picture copied and packed into the
// queue) and written by the record thread, beside the baseline: the same
// records written with plain gathered writes (pwritev) from one buffer. Both
// write into ring files of the same size in the same temp folder, so the
// page cache treats them alike. Goal: the recorder at 90% or more of the
// baseline's bytes per second, with no dropped picture while it keeps up.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/positioned_file.h"
#include "utils/temp_folder.h"
#include "processing/raw_recording/raw_recorder.h"

namespace Kavo {
namespace {

constexpr i32 width = 3840;
constexpr i32 height = 2160;
constexpr i32 frames_per_iteration = 60;
constexpr u64 ring_bytes = 600ull * 1000 * 1000; // both sides wrap here

struct TempFolder {
    Kavo::test::ScopedTempFolder folder{"rec_bench"};
    std::string path = folder.root();
};

class OneFile final : public RawRecordingLayout {
public:
    std::vector<RawRecordingFileSpec> files(const std::string& name, i32 part) override {
        return {RawRecordingFileSpec{1, "raw_recording_" + name + "_" + std::to_string(part) + ".qraw"}};
    }
    bool writeProjectCopy(const std::string&, const std::string&, i32) override { return true; }
};

std::vector<u8> picture_bytes() {
    std::vector<u8> bytes(static_cast<size_t>(width) * height * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<u8>(i * 13);
    }
    return bytes;
}

void BM_RecorderUyvy4k(benchmark::State& state) {
    TempFolder folder;
    std::vector<u8> pixels = picture_bytes();
    const i32 stride = width * 2;
    const i32 sizes[3] = {stride * height, 0, 0};
    const i32 strides[3] = {stride, 0, 0};
    u8* planes[3] = {pixels.data(), nullptr, nullptr};
    Frame frame = frame_new_from_external_data(VideoCaptureFormat::uyvy, width, height, sizes, strides, planes);

    auto recorder = RawRecorder::New::create();
    RawRecordingStart start;
    start.startSeconds = time_now_seconds();
    start.folder = folder.path;
    start.name = "bench";
    start.limits.use_ring_buffer = true;
    start.limits.size_based_ring_buffer = true;
    start.limits.size_limit_mb = static_cast<i32>(ring_bytes / 1000000);
    start.layout = std::make_shared<OneFile>();
    recorder->startRecord(start);
    i64 pushed = 0;
    for (auto _ : state) {
        for (i32 k = 0; k < frames_per_iteration; ++k) {
            // A capture that the disk keeps up with never fills the queue.
            while (pushed - recorder->getRecordsWritten() > 3) {
                std::this_thread::yield();
            }
            frame.timestamp = static_cast<u64>(pushed);
            recorder->pushFrame(frame, 1, nullptr);
            pushed++;
        }
        while (recorder->getRecordsWritten() < pushed && recorder->isRecording()) {
            std::this_thread::yield();
        }
    }
    state.counters["dropped"] = recorder->getDroppedFrames();
    state.counters["failed"] = recorder->hasFailed() ? 1 : 0;
    if (recorder->hasFailed() || recorder->getRecordsWritten() < pushed) {
        state.SkipWithError("the recorder failed or did not write every frame");
    }
    recorder->stopRecord();
    state.SetBytesProcessed(state.iterations() * frames_per_iteration * static_cast<i64>(pixels.size()));
}

void BM_PlainWritevUyvy4k(benchmark::State& state) {
    TempFolder folder;
    std::vector<u8> pixels = picture_bytes();
    const std::string path = folder.path + "/plain.qraw";
    int fd = -1;
    if (platform::file_create(path.c_str(), true, &fd) != 0) {
        state.SkipWithError("cannot create the file");
        return;
    }
    u8 head[raw_recording_frame_header_size] = {};
    u8 markers[2][raw_recording_marker_size] = {};
    RawRecordingFrameHeader header;
    header.width = width;
    header.height = height;
    header.pixelFormat = static_cast<i32>(VideoCaptureFormat::uyvy);
    header.payloadSize = pixels.size();
    raw_recording_encode_marker(raw_recording_metadata_magic, 0, markers[0]);
    raw_recording_encode_marker(raw_recording_end_magic, 0, markers[1]);
    const u64 record = raw_recording_record_overhead + pixels.size();
    u64 offset = raw_recording_file_header_size;
    i64 n = 0;
    const bool flushEverySecond = state.range(0) != 0;
    r64 lastSync = time_now_seconds();
    for (auto _ : state) {
        for (i32 k = 0; k < frames_per_iteration; ++k) {
            header.recorderTime = static_cast<u64>(n++);
            raw_recording_encode_frame_header(header, head);
            const platform::FileSpan spans[] = {
                {head, sizeof head}, {pixels.data(), pixels.size()}, {markers[0], 8}, {markers[1], 8}};
            u64 written = 0;
            if (platform::file_write_spans_at(fd, offset, spans, 4, &written) != 0) {
                state.SkipWithError("write failed");
                break;
            }
            offset += record;
            if (flushEverySecond && time_now_seconds() - lastSync >= 1.0) {
                platform::file_sync_data(fd);
                lastSync = time_now_seconds();
            }
            if (offset - raw_recording_file_header_size >= ring_bytes) {
                offset = raw_recording_file_header_size;
            }
        }
    }
    platform::file_close(fd);
    state.SetBytesProcessed(state.iterations() * frames_per_iteration * static_cast<i64>(pixels.size()));
}

// Baselines first (argument 1: flushed to the disk once a second, as the
// recorder does; 0: left to the page cache), then the recorder; twice, so
// every variant also runs after the others.
BENCHMARK(BM_PlainWritevUyvy4k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RecorderUyvy4k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainWritevUyvy4k)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RecorderUyvy4k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
} // namespace Kavo
