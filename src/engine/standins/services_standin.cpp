/*
 * Draws a fixed orange failure line in the current ImGui window, whatever the settings passed in
 * hold.
 */
#include "engine/standins/services_standin.h"

#include "utils/color.h"

#include <imgui.h>

namespace Kavo {

void RealtimeAudioLink::drawGui(Config::RealtimeAudioSettings& /*settings*/) {
    const Vec4 warning = color_orange();
    ImGui::TextColored(ImVec4(warning.x, warning.y, warning.z, warning.w), "Failed to initialize audio system");
}

} // namespace Kavo
