#include "services/configurator/configurator_server_state.h"

#include "common/encoder_settings_utils.h"
#include "utils/log.h"
#include "utils/picture_limits.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <variant>

namespace Kavo::configurator {

namespace {

GuiEventRecord to_record(const GuiEvent& event) {
    GuiEventRecord r;
    r.kind = static_cast<u32>(event.index());
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, GuiEventKey>) {
                const i32 v[4] = {e.key, e.scancode, e.action, e.mods};
                std::memcpy(r.payload, v, sizeof(v));
            } else if constexpr (std::is_same_v<T, GuiEventMouseButton>) {
                const i32 v[3] = {e.button, e.action, e.mods};
                std::memcpy(r.payload, v, sizeof(v));
            } else if constexpr (std::is_same_v<T, GuiEventScroll>) {
                const r64 v[2] = {e.x_offset, e.y_offset};
                std::memcpy(r.payload, v, sizeof(v));
            } else {
                std::memcpy(r.payload, &e.codepoint, sizeof(e.codepoint));
            }
        },
        event);
    return r;
}

} // namespace

void apply_locked(ServerState& s, const PlayerToZirodavaMessage& message) {
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Configure>) {
                s.requestedView = Vec2i{m.width, m.height};
                s.config.bitrate_mbps = m.bitrate_mbps;
                serve_requested_view_locked(s);
                if (!s.connected) {
                    s.startPointWanted = true;
                }
                s.connected = true;
            } else if constexpr (std::is_same_v<T, Disconnect>) {
                s.connected = false;
                end_client_input_locked(s);
            } else if constexpr (std::is_same_v<T, Mouse>) {
                s.mouse = ConfiguratorMouse{std::clamp(m.x, -kConfiguratorPointerBound, kConfiguratorPointerBound),
                                            std::clamp(m.y, -kConfiguratorPointerBound, kConfiguratorPointerBound),
                                            static_cast<u8>(m.left_mouse_pressed),
                                            static_cast<u8>(m.right_mouse_pressed),
                                            static_cast<u8>(m.center_mouse_pressed)};
            } else if constexpr (std::is_same_v<T, Events>) {
                if (s.events.size() > kConfiguratorEventQueueLimit) {
                    s.events.erase(s.events.begin(),
                                   s.events.end() - static_cast<std::ptrdiff_t>(kConfiguratorEventQueueLimit));
                }
                for (const GuiEvent& e : m.events) {
                    s.events.push_back(to_record(e));
                }
            } else {
                s.clipboardIn = m.text;
            }
        },
        message);
}

void end_client_input_locked(ServerState& s) {
    s.mouse.left = 0;
    s.mouse.right = 0;
    s.mouse.middle = 0;
    s.events.clear();
    ++s.inputSession;
}

void serve_requested_view_locked(ServerState& s) {
    const Vec2i served = configurator_view_size(s.requestedView, s.viewBound, s.outputSize);
    s.config.width = served.x;
    s.config.height = served.y;
    if (served == s.requestedView || s.requestedView == s.namedRequest) {
        return;
    }
    s.namedRequest = s.requestedView;
    KAVO_TAG_LOG(kWarning, kServerTag,
                 "Configurator client asked for a view of %dx%d: served at %dx%d (sides of %d to %dx%d, at most "
                 "%llu pixels for the output of %dx%d)",
                 s.requestedView.x, s.requestedView.y, served.x, served.y, kMinEncoderSize, s.viewBound.x,
                 s.viewBound.y, static_cast<unsigned long long>(declared_picture_pixels(s.outputSize.x, s.outputSize.y)),
                 s.outputSize.x, s.outputSize.y);
}

} // namespace Kavo::configurator
