#include "engine/standins/services_standin.h"

#include "utils/chrono.h"
#include "utils/color.h"

#include <imgui.h>

namespace Kavo {

void Statistics::markFrameStart() {
    const r64 now = time_now_seconds();
    ++frames_;
    if (windowStart_ < 0.0) {
        windowStart_ = now;
        windowFrames_ = 0;
        return;
    }
    ++windowFrames_;
    const r64 span = now - windowStart_;
    if (span >= 1.0) {
        frameRate_ = static_cast<r64>(windowFrames_) / span;
        windowStart_ = now;
        windowFrames_ = 0;
    }
}

void RealtimeAudioLink::drawGui(Config::RealtimeAudioSettings& /*settings*/) {
    const Vec4 warning = color_orange();
    ImGui::TextColored(ImVec4(warning.x, warning.y, warning.z, warning.w), "Failed to initialize audio system");
}

} // namespace Kavo
