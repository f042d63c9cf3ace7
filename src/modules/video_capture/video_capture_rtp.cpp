/*
 * Supplies the RTP side of a coded network capture: port checks, starting the receiver and the
 * settings panel. The base class calls the overrides, and received data goes from the receiver to
 * push_coded_network_frame with the context passed at start. The port and codec can be edited in
 * the panel only while the receiver is stopped.
 */
#include "modules/video_capture/video_capture_rtp.h"

#include <imgui.h>

#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

VideoCaptureRtp::VideoCaptureRtp(CaptureEngine* engine, Config::PanoramaVideoStream* stream)
    : CodedNetworkCapture(engine, stream), receiver_(RtpReceiver::create()) {
    if (!receiver_.isValid()) {
        dump_core_and_abort("Assertion failed: src/modules/video_capture/video_capture_rtp, 111");
    }
}

VideoCaptureRtp::~VideoCaptureRtp() {
    // Stopped here because receiver_ is destroyed before the base destructor runs, and virtual
    // calls from there no longer reach receiverStop.
    receiver_.stop();
}

bool VideoCaptureRtp::hasSource(const Config::PanoramaVideoStream& stream) {
    return stream.typeData.video.capture.implData.rtp.port != 0;
}

std::string VideoCaptureRtp::sourceName(const Config::PanoramaVideoStream& stream) {
    return "the RTP receiver on port " + std::to_string(stream.typeData.video.capture.implData.rtp.port);
}

const char* VideoCaptureRtp::sourceError(const Config::PanoramaVideoStream& stream) {
    const i32 port = stream.typeData.video.capture.implData.rtp.port;
    if (port == 0) {
        return "RTP receiver port is not set";
    }
    // A hand-edited project may hold any number; the panel keeps 0..65535.
    if (port < 0 || port > 65535) {
        return "RTP receiver port is out of range (0 to 65535)";
    }
    return nullptr;
}

bool VideoCaptureRtp::receiverStart(const Config::PanoramaVideoStream& stream, CodedFrameContext* context,
                                    bool isH264) {
    // The cast keeps the low 16 bits, so 65536 would become port 0. The range check in sourceError
    // has to pass first.
    const u16 port = static_cast<u16>(stream.typeData.video.capture.implData.rtp.port);
    return receiver_.start(&push_coded_network_frame, context, port, isH264);
}

void VideoCaptureRtp::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    if (receiverRunning()) {
        if (ImGui::Button("Stop")) {
            stopReception();
            // The panel for the stopped state appears with the next draw.
            return;
        }
        ImGui::Text("%s on port %d", codecName(*stream), video.capture.implData.rtp.port);
        return;
    }
    if (ImGui::Button("Start")) {
        init(stream);
    }
    // Two entries, MJPEG first; a codec outside them shows as the first.
    const char* names[2] = {Config::nvdec_codec_display_name(static_cast<i32>(Config::NvdecCodec::m_j_p_e_g)),
                            Config::nvdec_codec_display_name(static_cast<i32>(Config::NvdecCodec::h264))};
    // A codec outside the list is shown as MJPEG, but the setting changes only when the user picks
    // an entry.
    i32 index = video.image_transfer.nvdec_codec == Config::NvdecCodec::h264 ? 1 : 0;
    if (ImGui::Combo("Codec", &index, names, 2)) {
        video.image_transfer.nvdec_codec = index == 1 ? Config::NvdecCodec::h264 : Config::NvdecCodec::m_j_p_e_g;
    }
    ImGui::DragInt("Port", &video.capture.implData.rtp.port, 0.1f, 0, 65535, "%d", ImGuiSliderFlags_AlwaysClamp);
}

} // namespace Kavo
