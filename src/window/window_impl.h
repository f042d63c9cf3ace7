#pragma once
// Internal state of Kavo::Window, shared by the files of this folder only.
//
// Locks: tasksMutex, eventsMutex (-> lastEventsMutex), enteredMutex,
// trackerMutex, cursorMutex, monitorsMutex and clipboardMutex are each held
// briefly around their value; pumpMutex only guards the pump's wake-up flag.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "graphics/gl/gl_context.h"
#include "window/window.h"

struct GLFWcursor;

namespace Kavo {

// Ends the process with "Assertion failed: src/window, <line>" off the main thread.
void window_main_thread_only(int line);

// Buttons a configurator client's Mouse message holds (left, right, middle).
inline constexpr i32 kRemoteButtons = 3;
// A remote scroll record's largest offset, in a wheel's notches (one a notch;
// a fast touchpad gives tens).
inline constexpr r64 kRemoteScrollBound = 10000.0;

// How long getClipboardText waits for a busy pump before it returns the stored text.
inline constexpr int kClipboardWaitMillis = 250;

// Cursor-wrap tracker shared by the main thread's cursor callback and the render thread.
struct CursorPosTracker {
    Vec2 position;
    Vec2i offset;
    bool reset = false;
    bool wrappedThisFrame = false;
    Vec2i anchor;
    bool hold = false;
};

// Jump of one cursor event under wrapping (main thread): the pointer is
// warped by the jump when a button is held and it reached an edge.
// w, h: window size; (xi, yi): truncated position.
Vec2i cursor_wrap_jump(i32 xi, i32 yi, i32 w, i32 h);

class Window::Impl final : public WindowInternalThreadedApi {
public:
    Impl(const std::string& title, const Config::KavoSettingsWindow& settings, WindowSwitches switches,
         WindowRemoteClient* remote);
    ~Impl() override;

    // --- WindowInternalThreadedApi ---
    void pushEvent(const WindowEvent& event) override;
    void pushCursorEntered(bool entered) override;
    void updateCursorTracker(const CursorUpdate& update) override;
    bool isShutdownAllowed() override { return shutdownAllowed.load(); }
    bool isCursorWrapEnabled() override { return cursorWrapEnabled.load(); }
    bool wasCursorWrapped() override;
    void setCursorWrapAnchor(Vec2i anchor) override;
    Vec2i getCursorWrapAnchor() override;
    void setCursorHold(bool hold) override;
    bool isCursorHeld() override;
    Vec2i getTrackedCursorPosition() override;

    bool headless() const { return switches.headless; }
    bool remoteConnected() const { return remote != nullptr && remote->isConnected(); }
    bool onPumpThread() const { return std::this_thread::get_id() == pumpThread; }
    void wakePump();
    void updateMonitors();
    void syncClipboard();
    void applyCursorShape();
    void installCallbacks();
    void removeCallbacks();

    // Input handling of one frame (render thread).
    void handleKey(i32 key, i32 action);
    void handleMouseButton(i32 button, i32 action);
    void handleScroll(r64 x, r64 y);
    void processEvents();
    // A configurator client's records as they are replayed: the keys and
    // buttons they press and release are kept (noteRemoteRecord), and all
    // still held are released when the client's input ends
    // (releaseRemoteInput): it went, or another client took the stream.
    void noteRemoteRecord(const WindowEvent& e);
    void releaseRemoteInput();
    // The client's Mouse flags are its button state (render thread).
    void applyRemoteButtons(const ConfiguratorClientMouse& mouse);

    // --- Sizes and flags ---
    Vec2i windowSize;
    Vec2i framebufferSize;
    Vec2i windowPosition;
    Vec2 cursorPosition;
    Vec2i cursorOffset;
    r32 contentScale = 1.0f;
    std::vector<TouchPoint> touches;
    std::unique_ptr<GLFWwindow, void (*)(GLFWwindow*)> native;
    std::unique_ptr<GlContext> headlessContext;

    // --- Input state (render thread) ---
    std::unordered_map<i32, KeyState> keys;
    std::unordered_map<i32, KeyState> previousKeys;
    std::unordered_map<i32, bool> mousePressed;
    std::unordered_map<i32, bool> mouseReleased;
    Vec2 scrollPan;
    r32 scrollZoom = 0.0f;
    std::atomic<i32> scrollMode{0};
    std::atomic<bool> mouseInverted{false};
    // --- A configurator client's input (render thread) ---
    std::vector<i32> remoteKeysHeld;
    bool remoteButtonsHeld[kRemoteButtons] = {};
    u64 remoteSession = 0;
    std::vector<WindowEvent> remoteRecords; // the client's records of a frame (render thread)
    bool remoteInputActive = false;

    bool focused = true;
    bool multisampled = false;
    bool exclusiveFullscreen = false;
    bool notified = false;

    // --- Queues between the threads ---
    mutable std::mutex eventsMutex; // guards events
    std::vector<WindowEvent> events;
    mutable std::mutex lastEventsMutex; // guards lastEvents
    std::vector<WindowEvent> lastEvents;
    std::mutex enteredMutex; // guards enteredEvents
    std::vector<bool> enteredEvents;
    std::mutex tasksMutex; // guards tasks
    std::vector<std::function<void()>> tasks;

    // --- Window modes ---
    Vec2i savedTopLeft{-1, -1};
    Vec2i savedBottomRight{-1, -1};
    GLFWcursor* cursors[7] = {};
    std::mutex cursorMutex; // guards cursorBase and cursorOverride
    i32 cursorBase = 0;
    i32 cursorOverride = 0;
    mutable std::mutex monitorsMutex; // guards connectedMonitors
    std::vector<MonitorRect> connectedMonitors;
    std::atomic<i32> virtualMonitorCount{0};
    // The X server's monitor list is asked for at most once a second.
    std::chrono::steady_clock::time_point monitorsScannedAt{};
    bool monitorsScanned = false;

    // --- Clipboard hand-over ---
    std::mutex clipboardMutex; // guards clipboardText and clipboardDirty; clipboardCond waits on it
    std::condition_variable clipboardCond; // signalled when the pump served a request
    std::string clipboardText;
    bool clipboardDirty = false;
    std::atomic<bool> clipboardSyncRequested{false};

    // --- Pump ---
    std::mutex pumpMutex; // guards pumpWake; pumpCond waits on it
    std::condition_variable pumpCond;
    bool pumpWake = false; // under pumpMutex
    std::thread::id pumpThread;

    WindowSwitches switches;
    std::mutex trackerMutex; // guards tracker
    CursorPosTracker tracker;
    std::atomic<bool> shutdownAllowed{true};
    std::atomic<bool> closeInterceptRequested{false};
    std::atomic<bool> closeIntercepted{false};
    std::atomic<bool> cursorWrapEnabled{true};
    WindowRemoteClient* remote = nullptr;
    std::atomic<bool> shiftDown{false};
    std::atomic<bool> altDown{false};
    std::atomic<bool> controlDown{false};
    std::atomic<bool> callbacksInstalled{false};
    std::string title;
};

// Creates the native window (main thread). False with *error set on failure.
bool create_window(ApplicationType type, Vec2i* windowSize, Vec2i* framebufferSize, const std::string& title,
                   Config::KavoSettingsWindow settings, bool hidden, Window::Impl* impl, std::string* error);

} // namespace Kavo
