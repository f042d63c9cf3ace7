// Window creation, the four window modes and the monitor list.
#include <algorithm>
#include <climits>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "graphics/gl/global.h"
#include "utils/checked_cast.h"
#include "platform/x_monitors.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/str.h"
#include "window/window_impl.h"

// GLFW's X connection (an Xlib Display*), declared without the X headers.
extern "C" void* glfwGetX11Display(void);

namespace Kavo {

using Config::WindowMode;

// Returns pointers to string literals, so callers may keep them without copying, as
// drawWindowModeGui does in its names array.
const char* window_mode_name(WindowMode mode) {
    switch (mode) {
    case WindowMode::windowed:
        return "Windowed";
    case WindowMode::windowed_fullscreen:
        return "Windowed Fullscreen";
    case WindowMode::fullscreen:
        return "Fullscreen";
    case WindowMode::spanning_fullscreen:
        return "Spanning Fullscreen";
    }
    // Each enumerator returns above, so this is reached only with a value cast from outside the
    // enum, such as a bad number in the settings.
    dump_core_and_abort("Illegal enum value");
}

// Keeps the rule that the mode and its alternative differ, which toggleWindowMode needs to have
// somewhere to go. The mode itself is never changed: windowed/windowed gets fullscreen as its
// alternative, and spanning/spanning gets windowed.
void normalize_window_modes(Config::KavoSettingsWindow& settings) {
    if (settings.window_mode == settings.window_mode_alternative) {
        settings.window_mode_alternative =
            settings.window_mode == WindowMode::windowed ? WindowMode::fullscreen : WindowMode::windowed;
    }
}

// Returns edges, not a size: x1 and y1 lie one past the last pixel. A 2560x1440 monitor at (1920,
// 0) gives {1920, 0, 4480, 1440}.
PlacementRect get_fullscreen_params(const Config::KavoSettingsWindow& settings,
                                    const std::vector<MonitorRect>& monitors, Vec2i fallbackSize) {
    if (monitors.empty()) {
        // No real monitor (none reported, or all virtual): keep the window's size.
        KAVO_LOG_WARN("No monitor available for fullscreen placement");
        return {0, 0, fallbackSize.x, fallbackSize.y};
    }
    const i32 n = KAVO_CAST(i32, monitors.size());
    // The setting counts from 0. With two monitors, 5 is cut to 1 and -1 is raised to 0, and both
    // log the warning below because the index no longer equals the setting. The setting itself is
    // left as it was.
    i32 index = settings.fullscreen_monitor >= 1 ? settings.fullscreen_monitor : 0;
    index = std::min(index, n - 1);
    if (index != settings.fullscreen_monitor) {
        KAVO_LOG_WARN("Non-valid monitor selected");
    }
    const MonitorRect& m = monitors[static_cast<size_t>(index)];
    return {m.x, m.y, m.x + m.width, m.y + m.height};
}

// Bounding box of the whole monitor list. 1920x1080 at (0, 0) beside 2560x1440 at (1920, -200)
// gives {0, -200, 4480, 1240}, so the origin can be negative and the box can cover areas that no
// monitor shows.
PlacementRect get_spanning_rect(const std::vector<MonitorRect>& monitors, Vec2i fallbackSize) {
    if (monitors.empty()) {
        return {0, 0, fallbackSize.x, fallbackSize.y};
    }
    // The inverted start values lose to the first monitor in every min and max. They would survive
    // an empty list, which is why that case returns earlier.
    PlacementRect r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const MonitorRect& m : monitors) {
        r.x0 = std::min(r.x0, m.x);
        r.y0 = std::min(r.y0, m.y);
        r.x1 = std::max(r.x1, m.x + m.width);
        r.y1 = std::max(r.y1, m.y + m.height);
    }
    return r;
}

void Window::Impl::updateMonitors() {
    window_main_thread_only(1126);
    // RandR's monitor list: outputs, and areas defined on one X screen
    // (several monitors driven as one screen), which GLFW does not list.
    const auto now = std::chrono::steady_clock::now();
    // At most one scan per second, so frequent calls stay cheap. The time is stored before
    // scanning, so a scan that finds nothing also waits its second.
    if (monitorsScanned && now - monitorsScannedAt < std::chrono::seconds(1)) {
        return;
    }
    monitorsScanned = true;
    monitorsScannedAt = now;
    std::vector<MonitorRect> rects;
    if (void* display = glfwGetX11Display()) {
        for (const platform::XMonitorArea& area : platform::x_default_screen_monitors(display)) {
            rects.push_back(MonitorRect{area.x, area.y, area.width, area.height});
        }
    }
    // GLFW's own list is the fallback for when there is no X display or it reported no areas.
    if (rects.empty()) {
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        for (int i = 0; monitors != nullptr && i < count; ++i) {
            MonitorRect r;
            glfwGetMonitorPos(monitors[i], &r.x, &r.y);
            if (const GLFWvidmode* mode = glfwGetVideoMode(monitors[i])) {
                r.width = mode->width;
                r.height = mode->height;
            }
            rects.push_back(r);
        }
    }
    // An empty result keeps the previous list, so a failed query does not wipe out known monitors.
    if (rects.empty()) {
        return;
    }
    // X11 has no virtual display adapters to leave out: every monitor is real.
    std::lock_guard<std::mutex> lock(monitorsMutex);
    // The scan ran on a local vector, so the lock is held just for the swap and readers never see
    // a half-filled list.
    connectedMonitors = std::move(rects);
    virtualMonitorCount = 0;
}

// Hands out a copy, so callers can compute placements without holding the mutex while
// updateMonitors replaces the list.
static std::vector<MonitorRect> monitor_copy(const Window::Impl& impl) {
    std::lock_guard<std::mutex> lock(impl.monitorsMutex);
    return impl.connectedMonitors;
}

// windowSize is both input and output: it comes in as the wanted size, is scaled and replaced by
// the placement's extent, and leaves as the size the window really got. settings is a copy, so the
// normalization here does not reach the caller.
bool create_window(ApplicationType type, Vec2i* windowSize, Vec2i* framebufferSize, const std::string& title,
                   Config::KavoSettingsWindow settings, bool hidden, Window::Impl* impl, std::string* error) {
    window_main_thread_only(1281);
    normalize_window_modes(settings);

    // GLFW hints persist between windows, so they are reset first. Otherwise a hidden or
    // undecorated window created earlier would pass its hints on to this one.
    glfwDefaultWindowHints();
    gl_set_window_hints(); // EGL contexts, so worker threads can share them
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    if (hidden) {
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    }
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    if (settings.use_3d) {
        glfwWindowHint(GLFW_STEREO, GLFW_TRUE);
        glfwWindowHint(GLFW_REFRESH_RATE, 120);
    }
    if (settings.msaa) {
        if (static_cast<i32>(type) != 0) {
            glfwWindowHint(GLFW_SAMPLES, 4);
        }
        impl->multisampled = true;
    }

    // The requested size is in unscaled units: 1280x720 at a content scale of 1.5 becomes
    // 1920x1080. Without a primary monitor the size stays as given.
    GLFWmonitor* primary = glfwGetPrimaryMonitor();
    if (primary != nullptr) {
        float sx = 1.0f;
        float sy = 1.0f;
        glfwGetMonitorContentScale(primary, &sx, &sy);
        impl->contentScale = sx;
        windowSize->x = KAVO_CAST(i32, static_cast<r64>(windowSize->x) * sx);
        windowSize->y = KAVO_CAST(i32, static_cast<r64>(windowSize->y) * sx);
    }

    // Uses what the last updateMonitors call stored. If that list is still empty, the fullscreen
    // placements fall back to the scaled window size.
    const std::vector<MonitorRect> monitors = monitor_copy(*impl);
    PlacementRect place{0, 0, windowSize->x, windowSize->y};
    const WindowMode mode = settings.window_mode;
    if (mode == WindowMode::windowed_fullscreen || mode == WindowMode::fullscreen) {
        place = get_fullscreen_params(settings, monitors, *windowSize);
    } else if (mode == WindowMode::spanning_fullscreen) {
        place = get_spanning_rect(monitors, *windowSize);
    }
    // Hints affect only windows created after them, so the borderless look has to be chosen before
    // glfwCreateWindow.
    if (mode == WindowMode::spanning_fullscreen || mode == WindowMode::windowed_fullscreen) {
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
        glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    }
    *windowSize = {place.x1 - place.x0, place.y1 - place.y0};

    const std::string fullTitle = title + " [Nightly Build]";
    GLFWwindow* w = nullptr;
    // Passing a monitor makes GLFW create an exclusive fullscreen window. 3D takes this path in
    // every window mode, which is why the positioning further down is skipped for it.
    if (settings.use_3d || mode == WindowMode::fullscreen) {
        impl->exclusiveFullscreen = true;
        w = glfwCreateWindow(windowSize->x, windowSize->y, fullTitle.c_str(), primary, nullptr);
    } else {
        w = glfwCreateWindow(windowSize->x, windowSize->y, fullTitle.c_str(), nullptr, nullptr);
    }
    if (w == nullptr) {
        // GLFW owns the description text, so it is copied into *error at once. On this path native
        // stays unset and no callbacks are installed.
        const char* description = nullptr;
        glfwGetError(&description);
        *error = description != nullptr ? description : "unknown GLFW error";
        return false;
    }
    impl->native.reset(w);

    if (!settings.use_3d) {
        if (mode == WindowMode::windowed && primary != nullptr) {
            // Keep a windowed window inside the desktop's work area.
            int ax = 0, ay = 0, aw = 0, ah = 0;
            glfwGetMonitorWorkarea(primary, &ax, &ay, &aw, &ah);
            int left = 0, top = 0, right = 0, bottom = 0;
            glfwGetWindowFrameSize(w, &left, &top, &right, &bottom);
            const int outerW = windowSize->x + left + right;
            const int outerH = windowSize->y + top + bottom;
            // If either dimension is too large, both are set to fill the work area. With a
            // 1920x1040 area and borders of 1, 30, 1 and 1 (left, top, right, bottom), a 1920x1080
            // window needs 1922x1111 and is resized to 1918x1009.
            if (aw > 0 && ah > 0 && (aw < outerW || ah < outerH)) {
                // GLFW positions the content area, not the frame, so the left and top borders are
                // added to keep the title bar on screen.
                glfwSetWindowPos(w, ax + left, ay + top);
                glfwSetWindowSize(w, std::max(1, aw - left - right), std::max(1, ah - top - bottom));
            }
        } else if (mode == WindowMode::spanning_fullscreen || mode == WindowMode::windowed_fullscreen) {
            // Creation took just a size. This call also sets the origin, which puts the window on
            // the chosen monitor or at the corner of the spanning box.
            glfwSetWindowMonitor(w, nullptr, place.x0, place.y0, windowSize->x, windowSize->y,
                                 GLFW_DONT_CARE);
        }
    }

    // The pointer is stored as void*, so readers must cast it back to exactly
    // WindowInternalThreadedApi*. It is set before the callbacks are installed, so none can run
    // without it.
    glfwSetWindowUserPointer(w, static_cast<WindowInternalThreadedApi*>(impl));
    impl->callbacksInstalled = true;
    impl->installCallbacks();

    glfwMakeContextCurrent(w);
    // The window manager may not grant the requested size, so the real one is read back. The
    // framebuffer size is in pixels and can differ from the window size.
    glfwGetWindowSize(w, &windowSize->x, &windowSize->y);
    glfwGetFramebufferSize(w, &framebufferSize->x, &framebufferSize->y);
    return true;
}

i32 Window::getMonitorCount() const {
    std::lock_guard<std::mutex> lock(impl->monitorsMutex);
    return KAVO_CAST(i32, impl->connectedMonitors.size());
}

std::vector<MonitorRect> Window::getMonitorRects() const {
    return monitor_copy(*impl);
}

// Computes the target rectangle on the calling thread and posts the GLFW calls as a task, so the
// window has not yet changed when this returns. previous must be the mode now on screen, since it
// decides whether the windowed rectangle is saved or restored.
void Window::applyFullscreenAndMonitorSettings(Config::KavoSettingsWindow settings, WindowMode previous) {
    normalize_window_modes(settings);
    const WindowMode mode = settings.window_mode;
    const Vec2i pos = impl->windowPosition;
    const Vec2i size = getWindowSize();
    // Saved only when leaving windowed mode. A change between two borderless modes must not
    // overwrite it with a monitor-sized rectangle.
    if (mode != WindowMode::windowed && previous == WindowMode::windowed) {
        impl->savedTopLeft = pos;
        impl->savedBottomRight = {pos.x + size.x, pos.y + size.y};
    }
    const std::vector<MonitorRect> monitors = monitor_copy(*impl);
    PlacementRect r{0, 0, size.x, size.y};
    if (mode == WindowMode::windowed_fullscreen || mode == WindowMode::fullscreen) {
        r = get_fullscreen_params(settings, monitors, size);
    } else if (mode == WindowMode::spanning_fullscreen) {
        r = get_spanning_rect(monitors, size);
    }
    const bool borderless = mode != WindowMode::windowed;
    if (mode == WindowMode::windowed && previous != WindowMode::windowed) {
        // A bottom-right corner that is not positive on both axes counts as nothing saved. The
        // fallback then insets the current window: 1920x1080 at (0, 0) becomes {200, 200, 1620,
        // 780}.
        if (impl->savedBottomRight.x > 0 && impl->savedBottomRight.y > 0) {
            r = {impl->savedTopLeft.x, impl->savedTopLeft.y, impl->savedBottomRight.x,
                 impl->savedBottomRight.y};
        } else {
            r = {pos.x + 200, pos.y + 200, std::max(300, pos.x + size.x - 300),
                 std::max(300, pos.y + size.y - 300)};
        }
    }
    if (impl->headless()) {
        return;
    }
    // The task captures a plain pointer, so the Impl must outlive every queued task.
    Impl* i = impl.get();
    postTask([i, r, borderless] {
        GLFWwindow* w = i->native.get();
        glfwSetWindowAttrib(w, GLFW_DECORATED, borderless ? GLFW_FALSE : GLFW_TRUE);
        glfwSetWindowAttrib(w, GLFW_RESIZABLE, borderless ? GLFW_FALSE : GLFW_TRUE);
        glfwSetWindowMonitor(w, nullptr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, GLFW_DONT_CARE);
        int width = 0, height = 0;
        glfwGetWindowSize(w, &width, &height);
        // The resulting sizes are pushed as events, read back after the change rather than taken
        // from r. Zero sizes are left out.
        if (width > 0 && height > 0) {
            i->pushEvent(WindowEvent::windowSize(width, height));
        }
        glfwGetFramebufferSize(w, &width, &height);
        if (width > 0 && height > 0) {
            i->pushEvent(WindowEvent::framebufferSize(width, height));
        }
    });
}

// Swaps the mode with its alternative, so a second toggle undoes the first: windowed with spanning
// as alternative becomes spanning with windowed. When either side is exclusive fullscreen it
// returns before applying anything, and lastApplied stays as it was.
void Window::toggleWindowMode(Config::KavoSettingsWindow& settings, WindowMode& lastApplied) {
    normalize_window_modes(settings);
    const WindowMode mode = settings.window_mode;
    WindowMode next = WindowMode::windowed;
    if (mode != WindowMode::windowed) {
        settings.window_mode_alternative = WindowMode::windowed;
        if (mode == WindowMode::fullscreen) {
            return; // exclusive fullscreen changes only with a restart
        }
        next = WindowMode::windowed;
    } else {
        if (settings.window_mode_alternative == WindowMode::fullscreen) {
            return;
        }
        next = settings.window_mode_alternative;
    }
    settings.window_mode = next;
    settings.window_mode_alternative = mode;
    applyFullscreenAndMonitorSettings(settings, mode);
    lastApplied = next;
}

// The choice is stored in the settings even when it cannot take effect yet. lastApplied changes
// only when a mode is really applied, so it can lag behind settings.window_mode.
void Window::selectWindowMode(Config::KavoSettingsWindow& settings, WindowMode chosen, bool* restartRequired,
                              WindowMode* lastApplied) {
    const WindowMode old = settings.window_mode;
    if (chosen == old) {
        return;
    }
    settings.window_mode = chosen;
    settings.window_mode_alternative = old;
    // A window created as exclusive fullscreen is never converted live. Any other choice asks for
    // a restart, and choosing fullscreen again withdraws that request.
    if (isExclusiveFullscreen()) {
        *restartRequired = chosen != WindowMode::fullscreen;
        return;
    }
    *restartRequired = chosen == WindowMode::fullscreen;
    // Compares with the mode on screen, not with the old setting. Going from windowed to
    // fullscreen only raises the restart flag; going back to windowed clears it and finds the
    // window already right, so nothing is reapplied.
    if (!*restartRequired && chosen != *lastApplied) {
        applyFullscreenAndMonitorSettings(settings, *lastApplied);
        *lastApplied = chosen;
    }
}

void Window::drawWindowModeGui(Config::KavoSettingsWindow& settings, bool* restartRequired,
                               WindowMode* lastApplied) {
    normalize_window_modes(settings);
    const i32 monitorCount = getMonitorCount();
    // The combo's index is cast straight to WindowMode, so this order must match the enumerators'
    // values. Spanning comes last so that a count of 3 hides it when there are fewer than two
    // monitors.
    const char* names[4] = {Kavo::window_mode_name(WindowMode::windowed),
                            Kavo::window_mode_name(WindowMode::windowed_fullscreen),
                            Kavo::window_mode_name(WindowMode::fullscreen),
                            Kavo::window_mode_name(WindowMode::spanning_fullscreen)};
    int current = static_cast<int>(settings.window_mode);
    if (ImGui::Combo("Window Mode", &current, names, monitorCount >= 2 ? 4 : 3)) {
        selectWindowMode(settings, static_cast<WindowMode>(current), restartRequired, lastApplied);
    }
    if (!*restartRequired && settings.window_mode == WindowMode::windowed_fullscreen) {
        std::vector<std::string> labels;
        for (i32 i = 0; i < monitorCount; ++i) {
            labels.push_back(string_format("%d", i + 1));
        }
        // The pointers refer into labels, so they are taken after that vector is complete: growing
        // it could move the strings and leave them dangling.
        std::vector<const char*> items;
        for (const std::string& l : labels) {
            items.push_back(l.c_str());
        }
        int monitor = settings.fullscreen_monitor;
        if (ImGui::Combo("Monitor", &monitor, items.data(), monitorCount)) {
            settings.fullscreen_monitor = monitor;
            // Passing windowed_fullscreen as the previous mode moves the window to the new monitor
            // without touching the saved windowed rectangle.
            applyFullscreenAndMonitorSettings(settings, WindowMode::windowed_fullscreen);
        }
    }
}

} // namespace Kavo
