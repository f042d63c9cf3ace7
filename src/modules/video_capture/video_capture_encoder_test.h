#pragma once
// Kavo::VideoCaptureEncoderTest: a synthetic source for exercising the
// encoder and the transport without a camera (capture kind `encoder_test`,
// name "Encoder Test"). Each update renders the generator on the GPU into a
// texture of `size_px`, served by a transfer of its own; the stream's size
// follows the texture. Generators: "Plasma" (animated coloured noise with
// adjustable grain), "Warehouse" (a ray-marched corridor moving past, with the
// frame number in red at the top-right corner on request) and "Shadertoy"
// (code fetched by its identifier off the render thread, compiled when it
// arrives; code that does not compile leaves the generator drawing nothing).
//
// With `enable_sync` a thread of its own ticks the frame signal at
// `sync_framerate` (clamped to 0.001..16000 per second), independent of the
// render rate, so consumers of the capture can be driven at an exact rate.
// Render thread only, except the tick counter (takeNewFrameCount, the signal).
#include <functional>
#include <memory>
#include <string>

#include "modules/video_capture/video_capture.h"

namespace Kavo {

// Fetches the code of a Shadertoy shader (its first render pass) by the
// shader's identifier; blocking, called off the render thread. Returns false
// (having logged why) when the code cannot be had.
using ShadertoyFetch = std::function<bool(const std::string& id, std::string* code)>;
// Process-wide; a null function restores the built-in one, which has no web
// client and always fails with a log line.
void set_shadertoy_fetch(ShadertoyFetch fetch);

class VideoCaptureEncoderTest final : public VideoCaptureBase {
public:
    VideoCaptureEncoderTest(CaptureEngine* engine, const Config::PanoramaVideoStream* stream);
    ~VideoCaptureEncoderTest() override; // stops the sync thread first

    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "Encoder Test"; }

    // Frames rendered since the generator was (re)built.
    i32 getFrameNumber() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
