#include <imgui.h>

#include "gui/imgui_user.h"
#include "modules/video_capture/genicam/genicam_gui.h"
#include "modules/video_capture/gige/gig_e_command_channel.h"

namespace Kavo {

void GigECommandChannel::drawSettingsGui(Config::GenicamSettings& settings) {
    auto s = sharedState.lock();
    if (s->state != GigEChannelState::Acquiring &&
        KavoDragInt("Stream Packet Size", &settings.stream_packet_size, 0.1f, 100, 15000, "%d",
                    ImGuiSliderFlags_AlwaysClamp)) {
        s->packet_size.done = false; // the new size is written before the stream starts
    }
    draw_genicam_gui(s->device.get(), settings, clock());
}

} // namespace Kavo
