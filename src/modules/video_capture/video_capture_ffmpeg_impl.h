#pragma once
// The state of one FFmpeg capture, shared by its reader and pusher threads
// (video_capture_ffmpeg.cpp) and its stream panel (video_capture_ffmpeg_gui.cpp).
// The atomics and the Mutex<T> fields are what the threads share; the rest
// is the render thread's.
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "modules/video_capture/video_capture_ffmpeg.h"
#include "types/frame.h"
#include "utils/chrono.h"

namespace Kavo {

// One decoded picture waiting for its time, and the seek pass it belongs to.
struct FfmpegQueuedFrame {
    OwnedFrame frame;
    r64 time = 0.0;
    u64 generation = 0;
};

// Posted by the reader when the decoder's pictures differ from the stream
// settings (or, with avFormat -1 and the settings' own format, for a plain
// restart); taken by update.
struct FfmpegFormatChange {
    bool changed = false;
    i32 width = 0;
    i32 height = 0;
    VideoCaptureFormat format = VideoCaptureFormat::invalid;
    i32 avFormat = -1;
    r32 fps = 0.0f;
};

struct FfmpegSeekRequest {
    bool requested = false;
    r64 target = 0.0; // seconds from the start of the input
};

// The pictures between reader and pusher, in decode order, and the owned
// frames ready for reuse.
struct FfmpegVideoQueue {
    std::deque<FfmpegQueuedFrame> queue;
    std::vector<OwnedFrame> pool;
};

struct VideoCaptureFfmpeg::Impl {
    CaptureEngine* engine = nullptr;
    VideoCaptureFfmpeg* owner = nullptr;
    std::function<void()> ownerNotify;
    std::atomic<bool> running{false};
    std::thread reader;
    Mutex<FfmpegFormatChange> formatChange{"VideoCaptureFfmpeg::formatChange"};
    Mutex<std::string> codecInfo{"VideoCaptureFfmpeg::codecInfo"};
    std::atomic<r64> duration{0.0};
    std::atomic<r64> playTimeBase{0.0};
    std::atomic<r64> clockReference{0.0};
    std::atomic<r64> startOffset{0.0};
    Mutex<FfmpegSeekRequest> seekInfo{"VideoCaptureFfmpeg::seekInfo"};
    std::atomic<bool> paused{false};
    std::atomic<bool> loop{true};
    std::atomic<r64> videoBufferedUntil{0.0};
    // The reader reached the end of the input: nothing more fills the buffer,
    // so the clock runs on through what is left of it.
    std::atomic<bool> inputEnded{false};
    std::atomic<u64> seekGeneration{0};
    std::atomic<u64> lastQueuedGeneration{0};
    std::atomic<i64> committed{0};
    bool autoStartPending = false;
    bool recreateTransfer = false;
    Mutex<FfmpegVideoQueue> videoQueue{"VideoQueue"};

    r64 playTime() const {
        return playTimeBase.load() + std::min(time_now_seconds() - clockReference.load(), 0.1);
    }
    bool seekRequested() { return seekInfo.lock()->requested; }
    void postFormatChange(i32 w, i32 h, VideoCaptureFormat f, i32 avFormat, r32 fps) {
        auto guard = formatChange.lock();
        *guard = FfmpegFormatChange{true, w, h, f, avFormat, fps};
    }
    // The reader thread: opens the input, then reads and decodes until
    // running is cleared or the input ends; clears running when it returns.
    void capture(Config::PanoramaVideoStream stream, std::string projectPath);
    void videoPush(i32 streamId);
};

} // namespace Kavo
