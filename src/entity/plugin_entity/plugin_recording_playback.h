#pragma once
// Kavo::PluginRecordingPlayback: plays the data blocks one plug-in type
// recorded into a raw recording back into its instance. The thread "Plugin
// Raw Rec Playback" reads the file's blocks tagged with the type's tag
// (CRC-32 of its uuid text), in file order, and hands each block to the
// type's playback_data callback when the playback clock reaches the block's
// time. It sleeps coarsely while a block is far ahead (100 ms steps from
// 201 ms on, 1 ms steps past the last block) and yields only in the last
// two milliseconds before a block.
//
// Stopping (stop or destruction) ends every wait at once, also the wait for
// a block whose time the clock does not reach. A file that cannot be read,
// or that turns out damaged, ends the thread with its message (the reader's:
// "File is corrupt: %s" and the others); blocks before the damage are
// delivered.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kavo_plugin_abi.h"
#include "processing/raw_recording/playback_clock.h"
#include "utils/types.h"

namespace Kavo {

// The tag of a plug-in type's blocks: CRC-32 of its uuid text.
u32 plugin_recording_tag(const std::string& typeId);
// The file a recording_path names: relative paths are taken relative to the
// project's folder (ending in '/'; empty when no project file is open).
std::string plugin_recording_file(const std::string& projectFolder, const std::string& recordingPath);

class PluginRecordingPlayback {
public:
    struct Params {
        std::string path; // the recording file
        u32 tag = 0;
        KavoPluginPlaybackDataFn callback = nullptr;
        void* pluginState = nullptr;
        // The clock all readers of the project follow; null: a free-running
        // clock of this playback's own, from its first block.
        PlaybackControlsThreadedApi* clock = nullptr;
    };
    // Starts the thread.
    explicit PluginRecordingPlayback(Params params);
    ~PluginRecordingPlayback(); // stops and joins
    PluginRecordingPlayback(const PluginRecordingPlayback&) = delete;
    PluginRecordingPlayback& operator=(const PluginRecordingPlayback&) = delete;

    void stop();
    // True once the thread ended by itself (end of a damaged file, an
    // unreadable one) or after stop.
    bool finished() const { return finished_.load(); }
    // Recorder time (ns) of the block the thread has read and waits to
    // deliver; -1 while it waits for none.
    i64 pendingBlockTime() const { return pendingTime_.load(); }

private:
    void run();
    // Waits up to ms milliseconds; false when stopped.
    bool waitMs(i64 ms);

    Params params_;
    FreeRunningPlaybackClock ownClock_;
    std::mutex mutex_; // guards stopRequested_; wake_ waits on it
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::atomic<i64> pendingTime_{-1};
    std::thread thread_;
};

} // namespace Kavo
