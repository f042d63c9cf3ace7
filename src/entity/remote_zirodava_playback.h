#pragma once
// The remote streamer's playback of what it recorded beside the video:
// streamer statistics (-4701), received audio (-4702) and extended link
// statistics (-4703), each replayed by a reader thread over one .qraw file.
// A reader keeps only the records of its kind (other kinds in the same file
// are never delivered, nor read again and again), and hands each record's
// payload to its sink when the shared playback clock reaches the record's
// recorder time; played from the recording's start, its first record too.
// It steps from record to record while the clock runs
// normally and searches again after a jump or a stall of more than 50 ms;
// records more than 200 ms ahead are taken up again later. Past the last
// record it keeps polling, so a seek back into the recording is followed.
// A record larger than its kind can hold (remote_recording_max_bytes) is
// named and stepped over without being read. Every other failure ends the
// reader with a message; the entity goes on.

#include <atomic>
#include <functional>
#include <string>

#include "utils/types.h"

namespace Kavo {

class PlaybackControlsThreadedApi;

enum class RemoteRecordingType : i32 { statistics = 0, audio = 1, extended_statistics = 2 };

// The record kind and thread name of a reader type.
i32 remote_recording_kind(RemoteRecordingType type);
const char* remote_recording_thread_name(RemoteRecordingType type);
// The setting that names the file of this kind, for a refusal.
const char* remote_recording_setting(RemoteRecordingType type);
// The largest payload a record of the type's kind can hold, in bytes.
u64 remote_recording_max_bytes(RemoteRecordingType type);

struct RemoteRecordingReaderParams {
    const std::atomic<bool>* running = nullptr; // cleared to stop the reader
    RemoteRecordingType type = RemoteRecordingType::statistics;
    PlaybackControlsThreadedApi* clock = nullptr; // null: a free-running clock of its own
    std::function<void(const u8* data, i32 size)> sink;
    std::string path;
};

// The reader thread's body: returns when running is cleared or on the first error.
void remote_zirodava_recording_reader(RemoteRecordingReaderParams params);

} // namespace Kavo
