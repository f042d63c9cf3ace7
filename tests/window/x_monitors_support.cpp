// RandR monitors set on a private X server (Xlib's macros kept out of the
// other support sources).
#include <array>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace Kavo::test {

bool set_x_monitors(const std::string& displayName, const std::vector<std::array<int, 4>>& areas);

bool set_x_monitors(const std::string& displayName, const std::vector<std::array<int, 4>>& areas) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return false;
    }
    const ::Window root = DefaultRootWindow(display);
    // The areas set before go first; with none left the output's own monitor returns.
    int count = 0;
    XRRMonitorInfo* old = XRRGetMonitors(display, root, False, &count);
    for (int i = 0; old != nullptr && i < count; ++i) {
        if (old[i].automatic == 0) {
            XRRDeleteMonitor(display, root, old[i].name);
        }
    }
    if (old != nullptr) {
        XRRFreeMonitors(old);
    }
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    bool ok = resources != nullptr;
    for (size_t i = 0; ok && i < areas.size(); ++i) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, i == 0 && resources->noutput > 0 ? 1 : 0);
        const std::string name = "kavo_test_" + std::to_string(i);
        monitor->name = XInternAtom(display, name.c_str(), False);
        monitor->x = areas[i][0];
        monitor->y = areas[i][1];
        monitor->width = areas[i][2];
        monitor->height = areas[i][3];
        monitor->mwidth = areas[i][2] / 4; // about 100 dpi
        monitor->mheight = areas[i][3] / 4;
        if (monitor->noutput > 0) {
            monitor->outputs[0] = resources->outputs[0]; // the output's own monitor goes
        }
        XRRSetMonitor(display, root, monitor);
        XRRFreeMonitors(monitor);
    }
    if (resources != nullptr) {
        XRRFreeScreenResources(resources);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return ok;
}

} // namespace Kavo::test
