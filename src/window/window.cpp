/*
 * Creates the window and passes work between the main thread, which runs pumpEvents, and the other
 * threads that use the same Impl. Callers queue closures with postTask or set request flags, then
 * wake the pump, which polls GLFW, serves the clipboard, applies the cursor shape and finally runs
 * the queue. Events, tasks, clipboard text and cursor shapes each have their own mutex in Impl.
 * Many operations branch first on a headless window, which has no GLFW handle, or on a connected
 * remote client, whose view size and clipboard then take the place of the local ones.
 */
#include "window/window.h"

#include <chrono>
#include <cmath>
#include <future>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// From glfw3native.h, declared here to keep the X11 headers (and their
// macros) out: the X11 window id of a GLFW window.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

#include "utils/checked_cast.h"
#include "platform/environment.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/str.h"
#include "utils/thread.h"
#include "window/window_impl.h"

namespace Kavo {

std::atomic<r64> key_block_time{0.0};

// The number in the message is the argument given by the caller, not the position of the call in
// the source, so each call site needs its own value to be recognisable in a dump.
void window_main_thread_only(int line) {
    if (get_thread_info() != thread_role_main) {
        dump_core_and_abort(string_format("Assertion failed: src/window, %d", line).c_str());
    }
}

// --- WindowEvent makers ---

WindowEvent WindowEvent::key(i32 key, i32 scancode, i32 action, i32 mods) {
    WindowEvent e;
    e.kind = static_cast<i32>(WindowEventType::Key);
    // The payload starts at byte 8 and the fields are packed by size, here four i32 at 8, 12, 16
    // and 20. Code that reads an event must use the same offsets and types for its kind.
    e.set<i32>(8, key);
    e.set<i32>(12, scancode);
    e.set<i32>(16, action);
    e.set<i32>(20, mods);
    return e;
}

WindowEvent WindowEvent::mouseButton(i32 button, i32 action, i32 mods) {
    WindowEvent e;
    e.kind = static_cast<i32>(WindowEventType::MouseButton);
    e.set<i32>(8, button);
    e.set<i32>(12, action);
    e.set<i32>(16, mods);
    return e;
}

WindowEvent WindowEvent::scroll(r64 x, r64 y) {
    WindowEvent e;
    e.kind = static_cast<i32>(WindowEventType::Scroll);
    // Each r64 takes eight bytes, so the second value sits at 16 rather than 12.
    e.set<r64>(8, x);
    e.set<r64>(16, y);
    return e;
}

WindowEvent WindowEvent::character(u32 codepoint) {
    WindowEvent e;
    e.kind = static_cast<i32>(WindowEventType::Char);
    e.set<u32>(8, codepoint);
    return e;
}

// Common layout of the size and position events: first value at 8, second at 12.
static WindowEvent pair_event(WindowEventType type, i32 a, i32 b) {
    WindowEvent e;
    e.kind = static_cast<i32>(type);
    e.set<i32>(8, a);
    e.set<i32>(12, b);
    return e;
}

WindowEvent WindowEvent::framebufferSize(i32 width, i32 height) {
    return pair_event(WindowEventType::FramebufferSize, width, height);
}
WindowEvent WindowEvent::windowSize(i32 width, i32 height) {
    return pair_event(WindowEventType::WindowSize, width, height);
}
WindowEvent WindowEvent::windowPos(i32 x, i32 y) {
    return pair_event(WindowEventType::WindowPos, x, y);
}

WindowEvent WindowEvent::focus(bool focused) {
    WindowEvent e;
    e.kind = static_cast<i32>(WindowEventType::Focus);
    // Stored as a single byte, so it has to be read back as u8; the bytes after it are not written
    // here.
    e.set<u8>(8, focused ? 1 : 0);
    return e;
}

WindowEvent WindowEvent::touch(i32 id, i32 phase, r32 x, r32 y) {
    WindowEvent e;
    e.kind = static_cast<i32>(WindowEventType::Touch);
    e.set<i32>(8, id);
    e.set<i32>(12, phase);
    e.set<r32>(16, x);
    e.set<r32>(20, y);
    return e;
}

WindowEvent WindowEvent::notify() {
    WindowEvent e;
    e.kind = static_cast<i32>(WindowEventType::Notify);
    return e;
}

// --- Impl ---

static void destroy_native_window(GLFWwindow* w) {
    if (w != nullptr) {
        glfwDestroyWindow(w);
    }
}

Window::Impl::Impl(const std::string& t, const Config::KavoSettingsWindow& settings, WindowSwitches s,
                   WindowRemoteClient* r)
    : windowSize{settings.width, settings.height}, native(nullptr, destroy_native_window), switches(s),
      remote(r), title(t) {
    scrollMode = static_cast<i32>(settings.scroll_mode);
    mouseInverted = settings.mouse_inverted;
    // Recorded at construction so that a thread comparison is possible before the first
    // pumpEvents, which stores it again.
    pumpThread = std::this_thread::get_id();
}

// The body runs before the members are destroyed, so the cursors go first and the native window
// after them. Entries may be null, as when a cursor could not be created.
Window::Impl::~Impl() {
    for (GLFWcursor*& c : cursors) {
        if (c != nullptr) {
            glfwDestroyCursor(c);
            c = nullptr;
        }
    }
}

void Window::Impl::pushEvent(const WindowEvent& event) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back(event);
}

void Window::Impl::pushCursorEntered(bool entered) {
    std::lock_guard<std::mutex> lock(enteredMutex);
    enteredEvents.push_back(entered);
}

void Window::Impl::wakePump() {
    {
        // The flag is set under the mutex before the notify. A wake that comes while the pump is
        // busy is therefore not lost: the next wait finds pumpWake set and returns at once.
        std::lock_guard<std::mutex> lock(pumpMutex);
        pumpWake = true;
    }
    pumpCond.notify_one();
}

void Window::Impl::syncClipboard() {
    {
        std::lock_guard<std::mutex> lock(clipboardMutex);
        // Text set by the application is written out before the system clipboard is read back. In
        // the other order the read would overwrite clipboardText and the new text would be gone.
        if (clipboardDirty) {
            glfwSetClipboardString(native.get(), clipboardText.c_str());
            clipboardDirty = false;
        }
        const char* text = glfwGetClipboardString(native.get());
        // GLFW returns null when the clipboard is empty or holds no text; the last known text is
        // then kept.
        if (text != nullptr) {
            clipboardText = text;
        }
        // Cleared while the mutex is held, because getClipboardText waits on this flag with the
        // same mutex. The notify follows once the lock is released, so a woken waiter can take it
        // immediately.
        clipboardSyncRequested = false;
    }
    clipboardCond.notify_all();
}

void Window::Impl::applyCursorShape() {
    i32 shape = 0;
    {
        std::lock_guard<std::mutex> lock(cursorMutex);
        // Zero in the override means "none", and zero is also Arrow. With base TextInput (1) and
        // override Arrow (0) the result is 1, the text cursor.
        shape = cursorOverride != 0 ? cursorOverride : cursorBase;
    }
    // Guards the seven-entry cursor array; a value outside it leaves the current cursor in place.
    // The GLFW call is made after the lock is released.
    if (shape >= 0 && shape <= 6) {
        glfwSetCursor(native.get(), cursors[shape]);
    }
}

// --- Window ---

Window::Window(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

static std::string display_name() {
    std::string name;
    if (!platform::environment_lookup("DISPLAY", &name)) {
        return "(DISPLAY not set)";
    }
    return name;
}

// glfwGetError also clears the stored error, so a second call for the same failure would report
// none. The description belongs to GLFW and is copied into the returned string at once.
static std::string glfw_error_text() {
    const char* description = nullptr;
    const int code = glfwGetError(&description);
    if (code == GLFW_NO_ERROR) {
        return "no GLFW error reported";
    }
    return string_format("%s (GLFW error 0x%x)", description != nullptr ? description : "unknown", code);
}

std::unique_ptr<Window> Window::New::create(ApplicationType type, const std::string& title,
                                            const Config::KavoSettingsWindow& settings,
                                            WindowSwitches switches, WindowRemoteClient* remote,
                                            std::string* error) {
    window_main_thread_only(1090);
    auto impl = std::make_unique<Impl>(title, settings, switches, remote);
    // Common exit for failures: logs, fills *error when the caller passed one, and returns null.
    // The Impl built so far is freed when create returns.
    auto fail = [&](const std::string& message) -> std::unique_ptr<Window> {
        KAVO_LOG_ERROR("%s", message.c_str());
        if (error != nullptr) {
            *error = message;
        }
        return nullptr;
    };

    // This branch returns before glfwInit, so nothing on the headless path depends on a display or
    // on GLFW being initialised.
    if (switches.headless) {
        // Each side is raised to at least 1, so settings of 0 x 720 produce a 1 x 720 context.
        const Vec2i size{std::max(settings.width, 1), std::max(settings.height, 1)};
        impl->headlessContext = GlContext::createHeadless(size.x, size.y);
        if (!impl->headlessContext) {
            return fail("Failed to create the headless EGL render context (surfaceless platform)");
        }
        impl->windowSize = size;
        impl->framebufferSize = size;
        return std::unique_ptr<Window>(new Window(std::move(impl)));
    }

    if (glfwInit() != GLFW_TRUE) {
        return fail(string_format("Failed to open glfw window: cannot open display \"%s\": %s",
                                  display_name().c_str(), glfw_error_text().c_str()));
    }
    // Indexed by the MouseCursor value, so the order must follow that enum.
    const int shapes[7] = {GLFW_ARROW_CURSOR,   GLFW_IBEAM_CURSOR, GLFW_HAND_CURSOR, GLFW_VRESIZE_CURSOR,
                           GLFW_HRESIZE_CURSOR, GLFW_ARROW_CURSOR, GLFW_ARROW_CURSOR};
    for (int i = 0; i < 7; ++i) {
        // A null result is stored as it is: glfwSetCursor takes null as the default arrow, so a
        // missing shape is no reason to fail.
        impl->cursors[i] = glfwCreateStandardCursor(shapes[i]);
    }
    impl->updateMonitors();
    std::string reason;
    if (!create_window(type, &impl->windowSize, &impl->framebufferSize, title, settings, switches.windowless,
                       impl.get(), &reason)) {
        return fail(string_format("Failed to open glfw window on display \"%s\": %s", display_name().c_str(),
                                  reason.c_str()));
    }
    window_main_thread_only(1107);
    // The position callback reports moves only, so the starting position is fetched here.
    glfwGetWindowPos(impl->native.get(), &impl->windowPosition.x, &impl->windowPosition.y);
    return std::unique_ptr<Window>(new Window(std::move(impl)));
}

Window::~Window() {
    if (impl->native) {
        window_main_thread_only(695);
        if (impl->callbacksInstalled) {
            // The render thread did not stop them (it never ran): nothing can call in any more.
            impl->removeCallbacks();
        }
        // This sees only a context current on the calling thread. GLFW forbids destroying a window
        // whose context is current on another thread, so the render thread must have released it
        // before.
        if (glfwGetCurrentContext() == impl->native.get()) {
            glfwMakeContextCurrent(nullptr);
        }
    }
    // Queued tasks are destroyed without running; waiters see a broken promise.
    std::lock_guard<std::mutex> lock(impl->tasksMutex);
    impl->tasks.clear();
}

void Window::pumpEvents() {
    window_main_thread_only(1704);
    impl->pumpThread = std::this_thread::get_id();
    {
        std::unique_lock<std::mutex> lock(impl->pumpMutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        // Native input does not signal this condition, so the 5 ms limit is what keeps GLFW polled
        // when nobody calls wakePump.
        impl->pumpCond.wait_until(lock, deadline, [&] { return impl->pumpWake; });
        // One flag covers however many requests came in since the last round, which is enough
        // because the queue below is taken as a whole.
        impl->pumpWake = false;
    }
    if (!impl->headless()) {
        glfwPollEvents();
        GLFWwindow* w = impl->native.get();
        // GLFW allows key queries on the main thread only, so the result is stored for isShiftDown
        // and its siblings to read elsewhere.
        impl->shiftDown = glfwGetKey(w, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS;
        impl->altDown = glfwGetKey(w, GLFW_KEY_LEFT_ALT) == GLFW_PRESS;
        impl->controlDown = glfwGetKey(w, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS;
        impl->updateMonitors();
        if (impl->clipboardSyncRequested) {
            impl->syncClipboard();
        }
        impl->applyCursorShape();
    }
    window_main_thread_only(1009);
    std::vector<std::function<void()>> run;
    {
        std::lock_guard<std::mutex> lock(impl->tasksMutex);
        // The queue is swapped out under the lock and run without it, so a task may itself call
        // postTask without deadlocking. Such a task lands in the emptied queue and runs in the
        // next iteration, which starts without waiting because the wake flag is set.
        run.swap(impl->tasks);
    }
    for (auto& task : run) {
        task();
    }
}

void Window::hideCursor() {
    window_main_thread_only(2442);
    if (!impl->headless()) {
        glfwSetInputMode(impl->native.get(), GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    }
}

void Window::showCursor() {
    window_main_thread_only(2450);
    if (!impl->headless()) {
        glfwSetInputMode(impl->native.get(), GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    }
}

void Window::releaseContext() {
    if (impl->headless()) {
        impl->headlessContext->release();
    } else {
        // A context can be current on one thread at a time, so the creating thread has to let go
        // before the render thread calls makeContextCurrent.
        glfwMakeContextCurrent(nullptr);
    }
}

void Window::postTask(std::function<void()> task) {
    {
        // The task is in the queue before the pump is woken, so the round started by this wake
        // finds it.
        std::lock_guard<std::mutex> lock(impl->tasksMutex);
        impl->tasks.push_back(std::move(task));
    }
    impl->wakePump();
}

bool Window::postTaskAndWait(std::function<void()> task) {
    // On the pump thread the task has to run inline: waiting there would block the only thread
    // that empties the queue.
    if (impl->onPumpThread()) {
        task();
        return true;
    }
    // std::function needs a copyable target and packaged_task can only be moved, so the task is
    // held through a shared_ptr that the lambda can copy.
    auto packaged = std::make_shared<std::packaged_task<void()>>(std::move(task));
    std::future<void> done = packaged->get_future();
    postTask([packaged] { (*packaged)(); });
    try {
        done.get();
        return true;
    } catch (const std::future_error&) {
        return false; // the window went away with the task unrun
    }
}

void Window::stopCallbacks() {
    // Without a native window there are no GLFW callbacks to remove.
    if (impl->headless()) {
        return;
    }
    Impl* i = impl.get();
    postTaskAndWait([i] {
        window_main_thread_only(1904);
        i->removeCallbacks();
    });
}

void Window::focusWindow() {
    if (impl->headless()) {
        return;
    }
    GLFWwindow* w = impl->native.get();
    // The task holds the bare GLFW handle. That works because ~Window clears the queue before the
    // native window is destroyed.
    postTask([w] { glfwFocusWindow(w); });
}

void Window::setApplicationTitle(const std::string& text) {
    if (impl->headless()) {
        return;
    }
    GLFWwindow* w = impl->native.get();
    // The text is captured by value, since the caller's string may be gone by the time the pump
    // runs the task.
    postTask([w, text] { glfwSetWindowTitle(w, text.c_str()); });
}

void Window::makeContextCurrent() {
    if (impl->headless()) {
        // The scope would release the context at its end; keep it current.
        impl->headlessContext->makeCurrentUnscoped();
    } else {
        glfwMakeContextCurrent(impl->native.get());
    }
}

void Window::swapBuffers() {
    if (impl->headless()) {
        impl->headlessContext->swapBuffers();
    } else {
        glfwSwapBuffers(impl->native.get());
    }
}

void Window::setVsync(bool on) {
    if (!impl->headless()) {
        // The swap interval belongs to the context current on the calling thread, so
        // makeContextCurrent must come first.
        glfwSwapInterval(on ? 1 : 0);
    }
}

bool Window::shouldClose() {
    bool requested = false;
    if (!impl->headless()) {
        // Reading the close flag also resets it, so one click on the close button is reported by
        // one call only.
        requested = glfwWindowShouldClose(impl->native.get()) == GLFW_TRUE;
        glfwSetWindowShouldClose(impl->native.get(), GLFW_FALSE);
    }
    // The veto is used up by this check even when no close is pending, so a caller that wants to
    // keep it must request it again before each check. With both set, the call returns false and
    // wasCloseIntercepted stays true until the next check.
    const bool intercept = impl->closeInterceptRequested.exchange(false);
    if (requested && intercept) {
        impl->closeIntercepted = true;
        return false;
    }
    impl->closeIntercepted = false;
    return requested;
}

bool Window::requestCloseIntercept() {
    return impl->closeInterceptRequested.exchange(true);
}

bool Window::wasCloseIntercepted() const {
    return impl->closeIntercepted;
}

std::string Window::getClipboardText() {
    if (impl->remoteConnected()) {
        // The buffer is one byte larger than the capacity passed on and is zero-filled, so even a
        // full 65535-byte copy ends in a NUL. If the client has no clipboard, the stored text is
        // returned.
        std::vector<char> buffer(65536, '\0');
        if (impl->remote->getClientClipboard(buffer.data(), 65535)) {
            std::lock_guard<std::mutex> lock(impl->clipboardMutex);
            impl->clipboardText = buffer.data();
        }
    } else if (!impl->headless()) {
        // The pump thread synchronises directly, as it cannot wait for itself.
        if (impl->onPumpThread()) {
            impl->syncClipboard();
        } else {
            // The request is raised before the wake and before the mutex is taken. If the pump
            // serves it in between, the predicate already holds and the wait returns at once.
            impl->clipboardSyncRequested = true;
            impl->wakePump();
            std::unique_lock<std::mutex> lock(impl->clipboardMutex);
            const bool served =
                impl->clipboardCond.wait_for(lock, std::chrono::milliseconds(kClipboardWaitMillis),
                                             [&] { return !impl->clipboardSyncRequested; });
            if (!served) {
                KAVO_LOG_DEBUG("Clipboard: the main thread is busy, using the last known text");
            }
            // Returned while the lock is still held; after a timeout this is the text of an
            // earlier synchronisation.
            return impl->clipboardText;
        }
    }
    std::lock_guard<std::mutex> lock(impl->clipboardMutex);
    return impl->clipboardText;
}

void Window::setClipboardText(const std::string& text) {
    if (impl->remoteConnected()) {
        std::lock_guard<std::mutex> lock(impl->clipboardMutex);
        // Unchanged text is not sent to the client again, so calling this repeatedly with the same
        // string causes no traffic.
        if (text != impl->clipboardText) {
            impl->remote->setClientClipboard(text.c_str());
        }
        impl->clipboardText = text;
        return;
    }
    if (impl->headless()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(impl->clipboardMutex);
        impl->clipboardText = text;
        // Set together with the text under one lock, so syncClipboard cannot see the mark without
        // the new text.
        impl->clipboardDirty = true;
    }
    // The pump tests this flag and not clipboardDirty; without it the text would stay unsent until
    // some later request.
    impl->clipboardSyncRequested = true;
    impl->wakePump();
}

// Only stores the shape; applyCursorShape picks it up in the next pump iteration. The base shape
// shows through while the override is zero.
void Window::setMouseCursor(MouseCursor shape, bool base) {
    std::lock_guard<std::mutex> lock(impl->cursorMutex);
    (base ? impl->cursorBase : impl->cursorOverride) = static_cast<i32>(shape);
}

std::vector<WindowEvent> Window::getEvents() const {
    // The list is copied under the lock, so the caller can walk it while a newer one is being
    // stored.
    std::lock_guard<std::mutex> lock(impl->lastEventsMutex);
    return impl->lastEvents;
}

Vec2i Window::getWindowSize() const {
    if (impl->remoteConnected()) {
        return impl->remote->getClientViewSize();
    }
    // Both sides must be positive, otherwise the fixed size below replaces the pair: 0 x 720
    // yields 1900 x 1000, not 1900 x 720.
    if (impl->windowSize.x > 0 && impl->windowSize.y > 0) {
        return impl->windowSize;
    }
    return {1900, 1000};
}

Vec2i Window::getFramebufferSize() const {
    return impl->framebufferSize;
}

Vec2i Window::getRenderSize() const {
    if (impl->remoteConnected()) {
        return impl->remote->getClientViewSize();
    }
    return impl->framebufferSize;
}

Vec2i Window::getCursorPosition() const {
    // Floor rather than truncation keeps positions left of or above the window negative: -0.25
    // becomes -1, where a plain cast would give 0, a point inside. The offset is added after
    // rounding.
    const i32 x = KAVO_CAST(i32, std::floor(impl->cursorPosition.x));
    const i32 y = KAVO_CAST(i32, std::floor(impl->cursorPosition.y));
    return {x + impl->cursorOffset.x, y + impl->cursorOffset.y};
}

Vec2 Window::getRawCursorPosition() const {
    return impl->cursorPosition;
}

bool Window::isFocused() const {
    // A connected client counts as focused whatever the state of the local window.
    return impl->remoteConnected() || impl->focused;
}

bool Window::isShiftDown() const {
    // The stored state comes from the local keyboard, so it is ignored while a remote client
    // supplies the input.
    return !impl->remoteConnected() && impl->shiftDown;
}

bool Window::isAltDown() const {
    return !impl->remoteConnected() && impl->altDown;
}

bool Window::isControlDown() const {
    return !impl->remoteConnected() && impl->controlDown;
}

bool Window::isMultisampled() const {
    return impl->multisampled;
}

bool Window::isExclusiveFullscreen() const {
    return impl->exclusiveFullscreen;
}

bool Window::isWindowless() const {
    return impl->headless();
}

GLFWwindow* Window::getGlfwWindow() const {
    return impl->native.get();
}

u64 Window::getNativeHandle() const {
    if (!impl->native) {
        return 0;
    }
    return static_cast<u64>(glfwGetX11Window(impl->native.get()));
}

GlContext* Window::getHeadlessContext() const {
    return impl->headlessContext.get();
}

r32 Window::getContentScale() const {
    return impl->contentScale;
}

void Window::setScrollMode(i32 mode) {
    impl->scrollMode = mode;
}

void Window::setMouseInverted(bool inverted) {
    impl->mouseInverted = inverted;
}

void Window::setCursorWrapEnabled(bool enabled) {
    impl->cursorWrapEnabled = enabled;
}

void Window::setShutdownAllowed(bool allowed) {
    impl->shutdownAllowed = allowed;
}

bool Window::isNotified() const {
    return impl->notified;
}

// The pointer is the Impl itself, owned by this window, and must not be used after the window is
// destroyed.
WindowInternalThreadedApi* Window::getThreadedApi() {
    return impl.get();
}

} // namespace Kavo
