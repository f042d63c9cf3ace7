/*
 * Supplies the RTSP side of a coded network capture: the URL check, starting the client with the
 * credentials, and the settings panel. The client passes coded data to push_coded_network_frame
 * with the context given at start. Where the URL is shown as a name or status, it goes through
 * redact_url first.
 */
#include "modules/video_capture/video_capture_rtsp.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "net/video/rtsp_message.h"
#include "utils/kavo_assert.h"

namespace Kavo {

VideoCaptureRtsp::VideoCaptureRtsp(CaptureEngine* engine, Config::PanoramaVideoStream* stream)
    : CodedNetworkCapture(engine, stream), client_(RtspClient::create()) {
    if (!client_.isValid()) {
        dump_core_and_abort("Assertion failed: src/modules/video_capture/video_capture_rtsp, 111");
    }
}

VideoCaptureRtsp::~VideoCaptureRtsp() {
    // The client must end while client_ still exists; the base destructor runs after it is gone
    // and can no longer reach receiverStop.
    client_.stop();
}

bool VideoCaptureRtsp::hasSource(const Config::PanoramaVideoStream& stream) {
    return !stream.typeData.video.capture.implData.rtsp.url.empty();
}

std::string VideoCaptureRtsp::sourceName(const Config::PanoramaVideoStream& stream) {
    // The name may end up in messages, so the URL's user information is removed here and not left
    // to each caller.
    return video::rtsp::redact_url(stream.typeData.video.capture.implData.rtsp.url);
}

const char* VideoCaptureRtsp::sourceError(const Config::PanoramaVideoStream& stream) {
    return hasSource(stream) ? nullptr : "Empty RTSP url";
}

bool VideoCaptureRtsp::receiverStart(const Config::PanoramaVideoStream& stream, CodedFrameContext* context,
                                     bool isH264) {
    const Config::PanoramaVideoStreamCaptureVideoRtsp& rtsp = stream.typeData.video.capture.implData.rtsp;
    // These pointers belong to the settings' strings and become invalid when those strings are
    // edited or destroyed.
    return client_.start(&push_coded_network_frame, context, rtsp.url.c_str(), rtsp.username.c_str(),
                         rtsp.password.c_str(), isH264);
}

void VideoCaptureRtsp::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Config::PanoramaVideoStreamCaptureVideoRtsp& rtsp = video.capture.implData.rtsp;
    if (receiverRunning()) {
        if (ImGui::Button("Stop")) {
            stopReception();
            return;
        }
        ImGui::Text("%s from %s", codecName(*stream), video::rtsp::redact_url(rtsp.url).c_str());
        return;
    }
    if (ImGui::Button("Start")) {
        init(stream);
    }
    // All three codecs in enum order; HEVC can be chosen and is refused at start.
    const char* names[3] = {Config::nvdec_codec_display_name(0), Config::nvdec_codec_display_name(1),
                            Config::nvdec_codec_display_name(2)};
    // The enum value doubles as the list index, in both directions. This holds as long as the
    // names above stay in enum order from 0 to 2.
    i32 index = static_cast<i32>(video.image_transfer.nvdec_codec);
    if (ImGui::Combo("Codec", &index, names, 3)) {
        video.image_transfer.nvdec_codec = static_cast<Config::NvdecCodec>(index);
    }
    // The fields edit the settings' strings directly and are drawn only while the client is
    // stopped.
    ImGui::InputText("URL", &rtsp.url);
    ImGui::InputText("Username", &rtsp.username);
    ImGui::InputText("Password", &rtsp.password, ImGuiInputTextFlags_Password);
}

} // namespace Kavo
