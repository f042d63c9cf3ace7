#pragma once
// Kavo::VideoCaptureFfmpeg: plays what FFmpeg can open (files, network
// streams, input devices) at its own pace. The reader thread ("FFmpeg
// capture") opens, demuxes and decodes video in software into a short queue
// of owned frames (recycled through a pool); the pusher ("FFmpeg Video
// Push") hands each frame to the image transfer when the play clock reaches
// its time. update (render thread) advances the play clock by the frame
// interval while enough video is buffered, so the clock stands still when
// the render loop stops.
//
// The decoder's pixel format and size are passed on unchanged: when they (or
// the frame rate) differ from the stream settings the reader posts a format
// change and update restarts with a matching image transfer.
#include <functional>
#include <memory>

#include "modules/video_capture/video_capture.h"

namespace Kavo {

// The stream panel's layout for an FFmpeg input: one each for files, RTMP and
// HLS sources (by the exact `input_format`), the generic one for every other
// input and whenever `force_custom_gui` is set.
enum class FfmpegControlsLayout : i32 { generic = 0, file = 1, hls = 2, rtmp = 4 };
FfmpegControlsLayout ffmpeg_controls_layout(const Config::PanoramaVideoStreamCaptureVideoFfmpeg& input);

class VideoCaptureFfmpeg final : public VideoCaptureBase, public HasCaptureState {
public:
    // ownerNotify: called after the image transfer was replaced (the owner
    // hands out frame cache managers again); may be empty.
    VideoCaptureFfmpeg(CaptureEngine* engine, Config::PanoramaVideoStream* stream, std::function<void()> ownerNotify);
    ~VideoCaptureFfmpeg() override;

    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    // The controls: the file layout (input_format "file") or the generic one.
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "FFmpeg"; }

    // Stopped when the reader is not running, Paused while paused, else Running.
    CaptureState getCaptureState() override;
    // Stop rewinds and pauses (the reader keeps running); Start leaves pause
    // and starts the reader at the next update; Pause pauses.
    bool sendCaptureCommand(CaptureCommand command) override;

    void start(Config::PanoramaVideoStream* stream);
    void stop();
    // Seek to seconds from the start of the input.
    void seek(r64 seconds);
    // Play clock (seconds relative to the first frame) while the reader runs.
    bool getPlayTime(r64* playTimeBase, r64* clockReference, r64* startOffset);
    bool getDuration(r64* seconds);
    // The playback position (the play clock, seconds from the start of the
    // input) while the reader runs; false otherwise.
    bool getPosition(r64* seconds);
    // Frames the pusher committed since the capture was made.
    i64 getCommittedFrames() const;
    std::string getCodecName();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
