#pragma once
// Kavo::Window: the application window and its main-thread event pump.
//
// Two threads share it. The main thread creates it, receives every GLFW
// callback and runs pumpEvents() in a loop for the life of the program. The
// render thread owns the GL context, turns the queued input into state once
// per frame (updateInput) and reaches the main thread only through posted
// tasks, the clipboard hand-over and atomics.
//
// Modes (WindowSwitches):
//   - normal: a native GLFW window on X11 with its GL 4.5 core context;
//   - windowless: the same window, hidden;
//   - headless: no native window at all; every operation that needs one does
//     nothing, posted tasks still run, and the render context is an EGL
//     pbuffer context on Mesa's surfaceless platform (no display needed).
//
// Threads are told apart by Kavo::get_thread_info (0 main, 1 render): the
// operations marked "main thread" end the process with
// "Assertion failed: src/window, <line>" on any other thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/kavo_settings.h"
#include "math/vec.h"
#include "utils/application_type.h"
#include "utils/types.h"
#include "window/window_event.h"

struct GLFWwindow;

namespace Kavo {

class GlContext;

// The command-line flags the window reads (the engine copies them from its switches).
struct WindowSwitches {
    bool headless = false;   // no native window
    bool windowless = false; // native window created hidden
};

// Standard cursor shapes, one GLFW cursor each. GLFW 3.3 has no diagonal
// resize cursors: ResizeNESW and ResizeNWSE show the arrow.
enum class MouseCursor : i32 {
    Arrow = 0,
    TextInput = 1,
    Hand = 2,
    ResizeNS = 3,
    ResizeEW = 4,
    ResizeNESW = 5,
    ResizeNWSE = 6,
};

// A real monitor: position and current video mode size, in desktop pixels.
struct MonitorRect {
    i32 x = 0;
    i32 y = 0;
    i32 width = 0;
    i32 height = 0;
};

// Placement of a window; right and bottom exclusive.
struct PlacementRect {
    i32 x0 = 0;
    i32 y0 = 0;
    i32 x1 = 0;
    i32 y1 = 0;
};

struct ConfiguratorClientMouse {
    i32 x = 0;
    i32 y = 0;
    bool buttons[3] = {};
};

// What the window needs of the configurator service: while a client is
// connected its input, view size and clipboard replace the local window's.
// The engine's configurator server implements it.
class WindowRemoteClient {
public:
    virtual ~WindowRemoteClient() = default;
    virtual bool isConnected() = 0;
    // Copies the client's clipboard (NUL-terminated, at most capacity bytes); false when there is none.
    virtual bool getClientClipboard(char* buffer, size_t capacity) = 0;
    // *count: capacity in, records written out; moves the client's queued records in arrival order.
    virtual void getClientEvents(WindowEvent* buffer, i32* count) = 0;
    virtual void getClientMouse(ConfiguratorClientMouse* mouse) = 0;
    // The client's view width and height as served (bounded where the
    // client's Configure entered: positive, within what the encoder and the
    // output's players take).
    virtual Vec2i getClientViewSize() = 0;
    // Changes whenever the client's input ends (it went, or another client
    // took the stream): the window then releases every key and button the
    // client's records pressed.
    virtual u64 getClientInputSession() = 0;
    virtual void setClientClipboard(const char* text) = 0;
};

// How the GLFW callbacks reach the window (through the window user pointer).
// Slot order is fixed.
class WindowInternalThreadedApi {
public:
    virtual ~WindowInternalThreadedApi() = default;
    virtual void pushEvent(const WindowEvent& event) = 0;        // 1
    virtual void pushCursorEntered(bool entered) = 0;            // 2
    virtual void updateCursorTracker(const CursorUpdate& u) = 0; // 3
    virtual bool isShutdownAllowed() = 0;                        // 4
    virtual bool isCursorWrapEnabled() = 0;                      // 5
    virtual bool wasCursorWrapped() = 0;                         // 6
    virtual void setCursorWrapAnchor(Vec2i anchor) = 0;          // 7
    virtual Vec2i getCursorWrapAnchor() = 0;                     // 8
    virtual void setCursorHold(bool hold) = 0;                   // 9
    virtual bool isCursorHeld() = 0;                             // 10
    virtual Vec2i getTrackedCursorPosition() = 0;                // 11
};

// Keys are blocked while less than 0.5 s have passed since this time stamp
// (seconds on time_now_seconds' clock). Initially 0: blocked during the first
// half second of the process.
extern std::atomic<r64> key_block_time;
bool keys_blocked();

// "Windowed", "Windowed Fullscreen", "Fullscreen", "Spanning Fullscreen";
// any other value ends the process with "Illegal enum value". Call it
// qualified: the settings records have a Config::window_mode_name of their own.
const char* window_mode_name(Config::WindowMode mode);

// Display name of a GLFW key code ("Space", "A", "F1", "KP_0", "Menu"); -1
// and any code outside GLFW's set are "Unknown".
const char* key_name(i32 key);

// Placement of the fullscreen monitor chosen in the settings; an index
// outside the list logs "Non-valid monitor selected" and the nearest valid
// one is used. With no monitor at all: (0, 0, fallback size).
PlacementRect get_fullscreen_params(const Config::KavoSettingsWindow& settings,
                                    const std::vector<MonitorRect>& monitors, Vec2i fallbackSize);
// Union of all monitors; with no monitor at all: (0, 0, fallback size).
PlacementRect get_spanning_rect(const std::vector<MonitorRect>& monitors, Vec2i fallbackSize);
// The alternative mode is made to differ from the mode (fullscreen for
// windowed, windowed otherwise).
void normalize_window_modes(Config::KavoSettingsWindow& settings);

class Window {
public:
    struct New {
        // Main thread. Creates the window (and in headless mode the EGL render
        // context). Null on failure, with the reason logged and in *error.
        static std::unique_ptr<Window> create(ApplicationType type, const std::string& title,
                                              const Config::KavoSettingsWindow& settings,
                                              WindowSwitches switches, WindowRemoteClient* remote,
                                              std::string* error = nullptr);
    };
    // Main thread; stopCallbacks must have run (render thread teardown).
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // --- Main thread ---
    // One pump iteration: wait up to 5 ms (a posted task or clipboard request
    // wakes it), poll GLFW events, sample the left modifiers, rescan
    // monitors, synchronise the clipboard, set the cursor shape, run the
    // posted tasks in order.
    void pumpEvents();
    void hideCursor();
    void showCursor();
    // No context current on the calling thread.
    void releaseContext();

    // --- Render thread ---
    // Queues a task for the main thread; never waits.
    void postTask(std::function<void()> task);
    // Queues a task and returns after the main thread ran it (on the main
    // thread it runs at once). False when the window was destroyed first.
    bool postTaskAndWait(std::function<void()> task);
    // Removes every GLFW callback on the main thread and waits for it.
    void stopCallbacks();
    void focusWindow();
    void setApplicationTitle(const std::string& title);
    void makeContextCurrent();
    void swapBuffers();
    void setVsync(bool on);
    bool shouldClose();
    // Vetoes the next close (the close check consumes it); the previous value.
    bool requestCloseIntercept();
    bool wasCloseIntercepted() const;
    // The system clipboard as the main thread last saw it. Waits a bounded
    // time for the pump; when the pump is busy the stored text is returned.
    std::string getClipboardText();
    void setClipboardText(const std::string& text);
    void setMouseCursor(MouseCursor shape, bool base);
    std::vector<WindowEvent> getEvents() const;
    Vec2i getWindowSize() const;
    Vec2i getFramebufferSize() const;
    Vec2i getRenderSize() const;
    Vec2i getCursorPosition() const;
    Vec2 getRawCursorPosition() const;
    bool isFocused() const;
    bool isShiftDown() const;
    bool isAltDown() const;
    bool isControlDown() const;
    bool isMultisampled() const;
    bool isExclusiveFullscreen() const;
    bool isWindowless() const; // true in headless (no native window) mode
    GLFWwindow* getGlfwWindow() const;
    // The X11 window id (0 without a native window).
    u64 getNativeHandle() const;
    // Native dialogs open without a parent window.
    void* getDialogParentHandle() const { return nullptr; }
    // The headless EGL render context (null with a native window).
    GlContext* getHeadlessContext() const;
    // The primary monitor's horizontal content scale read at creation (1
    // without one): the GUI's UI scale.
    r32 getContentScale() const;
    void setScrollMode(i32 mode);
    void setMouseInverted(bool inverted);
    void setCursorWrapEnabled(bool enabled);
    void setShutdownAllowed(bool allowed);
    bool isNotified() const;

    // --- Monitors and window modes ---
    i32 getMonitorCount() const;
    std::vector<MonitorRect> getMonitorRects() const;
    void applyFullscreenAndMonitorSettings(Config::KavoSettingsWindow settings, Config::WindowMode previous);
    void toggleWindowMode(Config::KavoSettingsWindow& settings, Config::WindowMode& lastApplied);
    // A new mode chosen in the settings: the old one becomes the alternative;
    // exclusive fullscreen in either direction needs a restart, any other
    // change is applied at once.
    void selectWindowMode(Config::KavoSettingsWindow& settings, Config::WindowMode chosen,
                          bool* restartRequired, Config::WindowMode* lastApplied);
    // Dear ImGui combos "Window Mode" and "Monitor" (settings panel).
    void drawWindowModeGui(Config::KavoSettingsWindow& settings, bool* restartRequired,
                           Config::WindowMode* lastApplied);

    // --- Input state (render thread, once per frame) ---
    void updateInput();
    bool isKeyHeld(i32 key, i32 ctrl = modifier_any, i32 shift = modifier_any, i32 alt = modifier_any,
                   i32 super = modifier_any) const;
    bool wasKeyPressed(i32 key, i32 ctrl = modifier_any, i32 shift = modifier_any, i32 alt = modifier_any,
                       i32 super = modifier_any);
    bool wasShortcutPressed(const Config::KeyboardShortcut& shortcut);
    KeyState getKeyState(i32 key) const;
    std::vector<KeyRecord> getKeysDown() const;
    std::vector<KeyRecord> getKeysPressed() const;
    bool isMouseButtonDown(i32 button) const;
    bool wasMouseButtonPressed(i32 button) const;
    bool wasMouseButtonReleased(i32 button) const;
    void simulateMouseClick(i32 button);
    ScrollDelta getScrollDelta() const;
    const std::vector<TouchPoint>& getTouches() const;

    // The interface the GLFW callbacks use; tests inject events through it.
    WindowInternalThreadedApi* getThreadedApi();

    class Impl;

private:
    explicit Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
