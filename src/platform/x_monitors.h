#pragma once
// The monitors of an X display as RandR 1.5 lists them: one area per monitor
// (an output, or an area the user defined), in the server's order, screen by
// screen. A screen without RandR 1.5, or whose list is empty, counts as one
// monitor covering the whole screen.

#include <string>
#include <vector>

namespace Kavo::platform {

struct XMonitorArea {
    int screen = 0; // the X screen the area lies on
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool wholeScreen = false; // the area is the whole of its screen
};

// The monitors of one screen of an open connection (an Xlib Display*).
std::vector<XMonitorArea> x_screen_monitors(void* display, int screen);
// The monitors of the connection's default screen.
std::vector<XMonitorArea> x_default_screen_monitors(void* display);

// The monitors of every screen of the named display (empty: $DISPLAY),
// through a connection of its own; empty when the display does not open.
std::vector<XMonitorArea> x_display_monitors(const std::string& displayName);

} // namespace Kavo::platform
