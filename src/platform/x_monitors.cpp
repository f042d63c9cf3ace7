/*
 * Lists monitor rectangles through Xlib and RandR, for one screen or for a whole display. The
 * per-screen function does the work and the other two call it; one of them opens a connection of
 * its own and closes it again.
 */
#include "platform/x_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace Kavo::platform {

namespace {

// RandR 1.5 on this connection: asking for monitors without it would be a
// protocol error, which ends the process under Xlib's default handler.
bool has_monitor_lists(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // The extension is checked before its version is asked for. Version 1.4 fails, 1.5 and 2.0
    // pass.
    return XRRQueryExtension(display, &eventBase, &errorBase) != 0 && XRRQueryVersion(display, &major, &minor) != 0 &&
           (major > 1 || (major == 1 && minor >= 5));
}

} // namespace

std::vector<XMonitorArea> x_screen_monitors(void* handle, int screen) {
    auto* display = static_cast<Display*>(handle);
    std::vector<XMonitorArea> out;
    // ScreenCount bounds the index because the size and root window macros below index the
    // connection's screen array with it.
    if (display == nullptr || screen < 0 || screen >= ScreenCount(display)) {
        return out;
    }
    const int screenWidth = DisplayWidth(display, screen);
    const int screenHeight = DisplayHeight(display, screen);
    if (has_monitor_lists(display)) {
        int count = 0;
        // True asks for active monitors only. The returned array belongs to Xlib's allocator and
        // goes back through XRRFreeMonitors.
        XRRMonitorInfo* monitors = XRRGetMonitors(display, RootWindow(display, screen), True, &count);
        for (int i = 0; monitors != nullptr && i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            if (m.width <= 0 || m.height <= 0) {
                continue;
            }
            // On a 3840x1080 screen, a 1920x1080 monitor at 0,0 is not the whole screen; a single
            // 3840x1080 one is.
            out.push_back(XMonitorArea{screen, m.x, m.y, m.width, m.height,
                                       m.x == 0 && m.y == 0 && m.width == screenWidth && m.height == screenHeight});
        }
        if (monitors != nullptr) {
            XRRFreeMonitors(monitors);
        }
    }
    // Also reached when every listed monitor was skipped for having no area, so a valid screen
    // yields at least one entry.
    if (out.empty()) {
        out.push_back(XMonitorArea{screen, 0, 0, screenWidth, screenHeight, true});
    }
    return out;
}

std::vector<XMonitorArea> x_default_screen_monitors(void* handle) {
    auto* display = static_cast<Display*>(handle);
    return display != nullptr ? x_screen_monitors(display, DefaultScreen(display)) : std::vector<XMonitorArea>{};
}

std::vector<XMonitorArea> x_display_monitors(const std::string& displayName) {
    std::vector<XMonitorArea> out;
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) {
        return out;
    }
    for (int screen = 0; screen < ScreenCount(display); ++screen) {
        std::vector<XMonitorArea> areas = x_screen_monitors(display, screen);
        out.insert(out.end(), areas.begin(), areas.end());
    }
    // The areas are plain numbers, so they stay usable after the connection closes.
    XCloseDisplay(display);
    return out;
}

} // namespace Kavo::platform
