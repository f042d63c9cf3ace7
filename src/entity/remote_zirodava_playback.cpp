#include "entity/remote_zirodava_playback.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "processing/raw_recording/playback_clock.h"
#include "modules/realtime_audio/audio_datagram.h"
#include "network/extended_stats_chunk.h"
#include "processing/raw_recording/raw_recording_reader.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

constexpr i64 kRemoteStepWindowNs = 50'000'000;
constexpr i64 kRemoteFarAheadMs = 200;

// Sleeps up to ms milliseconds in steps that notice a stop; false when stopped.
bool remote_reader_sleep(const std::atomic<bool>& running, i64 ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (running.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return true;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now,
                                                                                   std::chrono::milliseconds(10)));
    }
    return false;
}

// The largest payload a record of each kind can hold: one statistics block
// of six floats, one audio datagram, one frame's extended statistics (far
// more records than the links of one frame give).
constexpr u64 kStatisticsRecordBytes = 24;
constexpr u64 kExtendedStatisticsRecordBytes =
    static_cast<u64>(kExtendedStatsChunkHeader + kExtendedStatsRecordSize * 256 * 4096);

const char* remote_recording_empty_text(RemoteRecordingType type) {
    switch (type) {
    case RemoteRecordingType::audio: return "Recording contains no audio";
    case RemoteRecordingType::extended_statistics: return "Recording contains no extended stats";
    default: return "Recording contains no stats";
    }
}

} // namespace

i32 remote_recording_kind(RemoteRecordingType type) {
    switch (type) {
    case RemoteRecordingType::audio: return static_cast<i32>(RawRecordingBlockKind::audio_datagram);
    case RemoteRecordingType::extended_statistics: return static_cast<i32>(RawRecordingBlockKind::extended_statistics);
    default: return static_cast<i32>(RawRecordingBlockKind::zirodava_statistics);
    }
}

u64 remote_recording_max_bytes(RemoteRecordingType type) {
    switch (type) {
    case RemoteRecordingType::audio: return static_cast<u64>(audio_max_datagram_bytes);
    case RemoteRecordingType::extended_statistics: return kExtendedStatisticsRecordBytes;
    default: return kStatisticsRecordBytes;
    }
}

const char* remote_recording_setting(RemoteRecordingType type) {
    switch (type) {
    case RemoteRecordingType::audio: return "audio_recording_path";
    case RemoteRecordingType::extended_statistics: return "extended_stats_recording_path";
    default: return "recording_path";
    }
}

const char* remote_recording_thread_name(RemoteRecordingType type) {
    switch (type) {
    case RemoteRecordingType::audio: return "Remote Zirodava Audio RAW Rec Playback";
    case RemoteRecordingType::extended_statistics: return "Remote Zirodava Extended Stats RAW Rec Playback";
    default: return "Remote Zirodava Stats RAW Rec Playback";
    }
}

void remote_zirodava_recording_reader(RemoteRecordingReaderParams params) {
    set_thread_name(remote_recording_thread_name(params.type));
    if (params.running == nullptr || !params.sink) {
        return;
    }
    const std::atomic<bool>& running = *params.running;
    RawRecordingError error = RawRecordingError::none;
    std::unique_ptr<RawRecordingReader> reader = RawRecordingReader::New::open(
        params.path, remote_recording_setting(params.type),
        RawRecordingKindFilter::only(remote_recording_kind(params.type)), &error);
    if (reader == nullptr) {
        if (error == RawRecordingError::cannot_open) {
            KAVO_LOG_ERROR("Failed to open Remote Zirodava raw recording file: %s", params.path.c_str());
        } else if (error == RawRecordingError::no_records) {
            // Nothing of its kind was recorded (a station without a
            // microphone records no audio): the playback goes on without it.
            KAVO_LOG_INFO("%s: %s", remote_recording_empty_text(params.type), params.path.c_str());
        }
        return;
    }
    FreeRunningPlaybackClock ownClock;
    PlaybackControlsThreadedApi& clock = params.clock != nullptr ? *params.clock : ownClock;
    const PlaybackSourceHandle source = clock.registerSource(reader->earliestTime(), reader->latestTime());
    // Where playback started: a start at (or just after) the first record
    // delivers that record too; later searches take records after the clock.
    i64 searchFrom = clock.positionNanos();
    const i64 firstTime = static_cast<i64>(reader->earliestTime());
    if (searchFrom >= firstTime && searchFrom - firstTime < kRemoteStepWindowNs) {
        searchFrom = firstTime;
    }
    bool searched = false;
    const std::vector<RawRecordingIndexEntry>& entries = reader->entries();
    const i64 lastTime = static_cast<i64>(entries.back().recorderTime);
    const u64 maxBytes = remote_recording_max_bytes(params.type);
    LogRateLimit skippedLog;
    u64 skippedReported = ~u64{0}; // the offset of the last record named (a paused clock meets it again)
    RawRecordingRecord record;
    size_t current = 0;
    i64 lastTarget = 0;
    bool stepping = false; // a record was delivered: the next one follows it
    i64 deliveredAt = 0;   // the clock position in the turn of the last delivery
    while (running.load()) {
        const i64 now = clock.positionNanos();
        const auto taken = std::chrono::steady_clock::now();
        size_t next = entries.size() - 1;
        // The start's own record: delivered even when the clock has already
        // run past it (a recording of one record ends where it starts).
        bool startRecord = false;
        if (stepping && lastTarget < now && now - lastTarget < kRemoteStepWindowNs) {
            next = std::min(current + 1, entries.size() - 1);
        } else {
            const i64 from = searched ? now + 1 : std::min(now, searchFrom);
            const bool firstSearch = !searched;
            searched = true;
            for (size_t i = 0; i < entries.size(); ++i) {
                if (static_cast<i64>(entries[i].recorderTime) >= from) {
                    next = i;
                    startRecord = firstSearch;
                    break;
                }
            }
        }
        const i64 target = static_cast<i64>(entries[next].recorderTime);
        if ((now > lastTime && !startRecord) || (stepping && next == current && now >= deliveredAt)) {
            // Past the end, or the record just delivered while the clock
            // stands (paused) or ran on: wait for the clock or a seek back.
            remote_reader_sleep(running, 1);
            continue;
        }
        const RawRecordingError read = reader->readRecord(next, &record, maxBytes);
        if (read == RawRecordingError::too_large) {
            // Named and stepped over as if delivered: the next turn waits for the clock to pass it.
            u64 held = 0;
            if (record.offset != skippedReported && skippedLog.allow(&held)) {
                KAVO_LOG_ERROR("Record at offset %llu of %s holds %llu bytes and %llu of metadata, more than a record "
                               "of its kind can (%llu and %llu); skipped%s",
                               static_cast<unsigned long long>(record.offset), params.path.c_str(),
                               static_cast<unsigned long long>(record.header.payloadSize),
                               static_cast<unsigned long long>(record.metadataSize),
                               static_cast<unsigned long long>(maxBytes),
                               static_cast<unsigned long long>(raw_recording_max_metadata_size),
                               log_suppressed_note(held).c_str());
            }
            skippedReported = record.offset;
            current = next;
            lastTarget = target;
            deliveredAt = now;
            stepping = true;
            continue;
        }
        if (read != RawRecordingError::none) {
            return; // logged by the reader ("File is corrupt: %s" and the others)
        }
        const i64 waitMs = (target - now) / 1'000'000;
        if (waitMs > kRemoteFarAheadMs) {
            remote_reader_sleep(running, 100);
            continue;
        }
        if (waitMs > 5 && !remote_reader_sleep(running, waitMs - 3)) {
            return;
        }
        const auto deadline = taken + std::chrono::nanoseconds(target - now);
        while (running.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (!running.load()) {
            return;
        }
        params.sink(record.payload.data(), static_cast<i32>(record.payload.size()));
        current = next;
        lastTarget = target;
        deliveredAt = now;
        stepping = true;
    }
}

} // namespace Kavo
