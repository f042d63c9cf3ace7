#include "entity/plugin_entity/plugin_recording_playback.h"

#include <chrono>
#include <limits>

#include "processing/raw_recording/raw_recording_reader.h"
#include "utils/crc32.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/thread.h"

namespace Kavo {

namespace {
// A block further ahead than this is read again later (100 ms steps).
constexpr i64 kFarAheadNs = 201'000'000;
} // namespace

u32 plugin_recording_tag(const std::string& typeId) {
    return crc32_of(typeId);
}

std::string plugin_recording_file(const std::string& projectFolder, const std::string& recordingPath) {
    return path_join(recordingPath, projectFolder);
}

PluginRecordingPlayback::PluginRecordingPlayback(Params params) : params_(std::move(params)) {
    if (params_.clock == nullptr) {
        params_.clock = &ownClock_;
    }
    thread_ = std::thread([this] { run(); });
}

PluginRecordingPlayback::~PluginRecordingPlayback() {
    stop();
}

void PluginRecordingPlayback::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
    }
    stopping_.store(true);
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    finished_.store(true);
}

bool PluginRecordingPlayback::waitMs(i64 ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ms > 0) {
        wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested_; });
    }
    return !stopRequested_;
}

void PluginRecordingPlayback::run() {
    set_thread_name("Plugin Raw Rec Playback");
    // The reader checks every size against the file and logs why a file cannot be played.
    std::unique_ptr<RawRecordingReader> reader = RawRecordingReader::New::open(
        params_.path, "recording_path", RawRecordingKindFilter::only(static_cast<i32>(params_.tag)));
    if (reader == nullptr) {
        finished_.store(true);
        return;
    }
    const std::vector<RawRecordingIndexEntry>& entries = reader->entries();
    PlaybackControlsThreadedApi& clock = *params_.clock;
    PlaybackSourceHandle source = clock.registerSource(reader->earliestTime(), reader->latestTime());
    const i64 lastTime = static_cast<i64>(entries.back().recorderTime);
    RawRecordingRecord record;
    while (!stopping_.load()) {
        // The next block is the first one after the position; past the last
        // block (also exactly at it: it was delivered) wait for a seek back.
        const i64 position = clock.positionNanos();
        size_t next = entries.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (static_cast<i64>(entries[i].recorderTime) > position) {
                next = i;
                break;
            }
        }
        if (next == entries.size() || clock.positionNanos() > lastTime) {
            waitMs(1);
            continue;
        }
        // A block reaches the plug-in with a 32-bit count: larger ones are
        // refused from their sizes, never read.
        const RawRecordingError read =
            reader->readRecord(next, &record, static_cast<u64>(std::numeric_limits<i32>::max()));
        if (read == RawRecordingError::too_large) {
            KAVO_LOG_ERROR("Record at offset %llu of %s holds %llu bytes and %llu of metadata, more than a data block "
                           "can; playback stops",
                           static_cast<unsigned long long>(record.offset), params_.path.c_str(),
                           static_cast<unsigned long long>(record.header.payloadSize),
                           static_cast<unsigned long long>(record.metadataSize));
            break;
        }
        if (read != RawRecordingError::none) {
            break; // logged by the reader
        }
        const i64 blockTime = static_cast<i64>(entries[next].recorderTime);
        const i64 wait = blockTime - clock.positionNanos();
        if (wait >= kFarAheadNs) {
            waitMs(100);
            continue;
        }
        pendingTime_.store(blockTime);
        if (!waitMs(wait / 1'000'000 - 2)) {
            break;
        }
        // Yield for the last moments; a clock that stands still (paused) is
        // then polled every millisecond rather than spun on.
        const auto spinStart = std::chrono::steady_clock::now();
        while (clock.positionNanos() < blockTime && !stopping_.load()) {
            if (std::chrono::steady_clock::now() - spinStart < std::chrono::milliseconds(3)) {
                std::this_thread::yield();
            } else {
                waitMs(1);
            }
        }
        if (stopping_.load()) {
            break;
        }
        pendingTime_.store(-1);
        if (params_.callback != nullptr) {
            KavoPluginPlaybackDataParams_s data{};
            data.plugin_state = params_.pluginState;
            data.data = record.payload.data();
            data.size = static_cast<int32_t>(record.payload.size());
            params_.callback(&data);
        }
    }
    source.reset();
    finished_.store(true);
}

} // namespace Kavo
