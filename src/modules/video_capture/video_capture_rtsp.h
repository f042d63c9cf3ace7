#pragma once
// Kavo::VideoCaptureRtsp: coded video (H.264 or MJPEG) pulled from an RTSP
// server by URL with optional credentials, decoded by the capture's
// hardware-decoder transfer. Factory kind `rtsp`. The password field is
// masked and the URL's user information never reaches logs or the panel.
#include "modules/video_capture/coded_network_capture.h"
#include "network/rtsp_client.h"

namespace Kavo {

class VideoCaptureRtsp final : public CodedNetworkCapture {
public:
    VideoCaptureRtsp(CaptureEngine* engine, Config::PanoramaVideoStream* stream);
    ~VideoCaptureRtsp() override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "RTSP"; }
    // Time limits of the next start (tests shorten them).
    void setTimings(const video::rtsp::Timings& timings) { client_.setTimings(timings); }

private:
    bool hasSource(const Config::PanoramaVideoStream& stream) override;
    const char* sourceError(const Config::PanoramaVideoStream& stream) override;
    const char* codecError() override { return "RTSP input only supports MJPEG and H264"; }
    std::string sourceName(const Config::PanoramaVideoStream& stream) override;
    bool receiverStart(const Config::PanoramaVideoStream& stream, CodedFrameContext* context, bool isH264) override;
    void receiverStop() override { client_.stop(); }
    bool receiverRunning() override { return client_.isRunning(); }

    RtspClient client_;
};

} // namespace Kavo
