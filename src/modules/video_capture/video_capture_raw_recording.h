#pragma once
// Kavo::VideoCaptureRawRecording: plays one stream of a `.qraw` raw recording
// (capture kind `raw_recording`, field `recoring_path`: absolute or relative
// to the project folder) as if it were a live camera, on the thread "Raw
// Recording Playback". It keeps no clock of its own: it registers the file's
// time range with the playback controls (CaptureEngine::getPlaybackControls,
// a free-running clock when the engine has none) and delivers each record
// when the shared position reaches its recorder time, so every recording of
// a project plays, pauses and seeks together.
//
// Pictures go to an ordinary image transfer of the record's format and size;
// coded pictures (H.264, HEVC, Motion JPEG) to a hardware-decoder transfer.
// A record the current transfer cannot show makes the thread wait for
// `update` (render thread) to install the right one.
//
// Records are checked before use: a picture whose payload is smaller than
// its packed planes, or whose format is not recorded, is skipped with a
// message; sizes beyond the file never get this far (RawRecordingReader).
#include <memory>

#include "modules/video_capture/video_capture.h"

namespace Kavo {

class VideoCaptureRawRecording final : public VideoCaptureBase {
public:
    // Starts playback at once. owner may be null.
    VideoCaptureRawRecording(CaptureEngine* engine, const Config::PanoramaVideoStream* stream, CaptureOwner* owner);
    ~VideoCaptureRawRecording() override;

    // The hardware-decoder transfer when it holds a decoder, else the picture transfer.
    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "QRAW"; }

    // Restarts playback with the stream's settings (render thread).
    void start(const Config::PanoramaVideoStream* stream);
    // True while the playback thread runs (false after a file error ended it).
    bool isPlaying() const;
    // Records met during playback that could not be shown (too small for
    // their picture, a format that is not recorded, too large to decode).
    u64 getSkippedRecords() const;
    // Pictures played since opening: committed to be shown, or handed to the
    // decoder as coded frames (any thread).
    u64 getPicturesPlayed() const;
    // Pictures the render thread uploaded for drawing since the capture was
    // made: the pictures shown, which a render thread that falls behind
    // shows fewer of than are played. Render thread.
    u64 getPicturesShown();

    struct Impl;

private:
    void stop();
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
