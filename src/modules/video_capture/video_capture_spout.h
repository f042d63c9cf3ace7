#pragma once
// Kavo::VideoCaptureSpout: the texture a Spout sender shares (capture kind
// `spout`, fields `source`, `use_alpha_channel`, `log_spout_messages`),
// received on the render thread into a GL texture of the capture's own
// image transfer (the Impl), with arrival times, an optional filter pass and
// the drop detector. Without the Spout library the capture shows no picture
// and its panel says so. The library's log goes to "spout.log" in the open
// project's folder.
//
// Kavo::VideoCaptureHwDecode: the picture of a hardware-decoder transfer
// (capture kind `nvdec`) that other components feed with coded frames.
#include <memory>

#include "modules/video_capture/video_capture.h"

namespace Kavo {

class ImageTransferHwDecoder;

class VideoCaptureSpout final : public VideoCaptureBase {
public:
    VideoCaptureSpout(CaptureEngine* engine, const Config::PanoramaVideoStream* stream);
    ~VideoCaptureSpout() override;

    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "Spout"; }

    // The Spout library made an interface object.
    bool isAvailable() const;
    // Receives from another sender (what the panel's "Source" does).
    void selectSource(Config::PanoramaVideoStream* stream, const std::string& name);
    // The library's log file: "spout.log" inside the project folder.
    std::string logFilePath() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

class VideoCaptureHwDecode final : public VideoCaptureBase {
public:
    VideoCaptureHwDecode(CaptureEngine* engine, const Config::PanoramaVideoStream* stream);
    ~VideoCaptureHwDecode() override;

    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "HW Decode"; }
    // The decoder transfer that coded frames are pushed into (null when none could be made).
    ImageTransferHwDecoder* getDecoder();

private:
    std::unique_ptr<ImageTransferHwDecoder> decoder_;
};

} // namespace Kavo
