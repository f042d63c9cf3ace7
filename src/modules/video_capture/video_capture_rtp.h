#pragma once
// Kavo::VideoCaptureRtp: coded video (H.264 or MJPEG) received as RTP on a
// local UDP port (the stream's `port`), decoded by the capture's
// hardware-decoder transfer. Factory kind `rtp`.
#include "modules/video_capture/coded_network_capture.h"
#include "network/rtp_receiver.h"

namespace Kavo {

class VideoCaptureRtp final : public CodedNetworkCapture {
public:
    VideoCaptureRtp(CaptureEngine* engine, Config::PanoramaVideoStream* stream);
    ~VideoCaptureRtp() override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "RTP"; }

private:
    bool hasSource(const Config::PanoramaVideoStream& stream) override;
    const char* sourceError(const Config::PanoramaVideoStream& stream) override;
    const char* codecError() override { return "RTP input only supports MJPEG and H264"; }
    std::string sourceName(const Config::PanoramaVideoStream& stream) override;
    bool receiverStart(const Config::PanoramaVideoStream& stream, CodedFrameContext* context, bool isH264) override;
    void receiverStop() override { receiver_.stop(); }
    bool receiverRunning() override { return receiver_.isRunning(); }

    RtpReceiver receiver_;
};

} // namespace Kavo
