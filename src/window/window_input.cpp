// Per-frame input state of the window (render thread) and the cursor-wrap tracker.
#include <algorithm>
#include <cmath>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "utils/checked_cast.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "window/imgui_platform.h"
#include "window/window_impl.h"

namespace Kavo {

namespace {

// Turns queued input records into state that stays fixed for one frame and answers key, mouse,
// scroll and touch queries from it. updateInput runs once a frame before the queries: it copies
// the key map, clears the per-frame flags and sums, and has processEvents replay the records into
// ImGui and the handle methods. "Pressed" answers come from comparing the current key map with
// that copy. A connected configurator client replaces the local queue as the source of input, and
// what it holds is noted so that it can be released when its session ends. Cursor positions arrive
// separately, through a tracker under its own lock.
constexpr i32 kPrintScreen = GLFW_KEY_PRINT_SCREEN; // judged by its release

// Looks the key up with find, so asking about a key that never had an event adds no entry to the
// map.
bool held(const std::unordered_map<i32, KeyState>& keys, i32 key) {
    auto it = keys.find(key);
    return it != keys.end() && it->second.down;
}

// 1 any, 2 must be held, anything else must not be held.
bool modifier_ok(i32 requirement, bool isHeld) {
    if (requirement == modifier_any) {
        return true;
    }
    return requirement == modifier_held ? isHeld : !isHeld;
}

// Compares against the modifiers stored with the key at its own latest event, not those held now.
// If A goes down and Ctrl follows, A's record keeps ctrl false until A gets another event, a
// repeat included.
bool modifiers_ok(const KeyState& s, i32 ctrl, i32 shift, i32 alt, i32 super) {
    return modifier_ok(ctrl, s.ctrl) && modifier_ok(shift, s.shift) && modifier_ok(alt, s.alt) &&
           modifier_ok(super, s.super);
}

KeyRecord record_of(i32 key, const KeyState& s) {
    KeyRecord r;
    r.key = key;
    r.down = s.down;
    r.released = s.released;
    r.ctrl = s.ctrl;
    r.shift = s.shift;
    r.alt = s.alt;
    r.super = s.super;
    return r;
}

// Shapes without a case here, such as ImGui's "none" or "not allowed", end as the arrow.
MouseCursor cursor_for_imgui(ImGuiMouseCursor c) {
    switch (c) {
    case ImGuiMouseCursor_TextInput:
        return MouseCursor::TextInput;
    case ImGuiMouseCursor_Hand:
        return MouseCursor::Hand;
    case ImGuiMouseCursor_ResizeNS:
        return MouseCursor::ResizeNS;
    case ImGuiMouseCursor_ResizeEW:
        return MouseCursor::ResizeEW;
    case ImGuiMouseCursor_ResizeNESW:
        return MouseCursor::ResizeNESW;
    case ImGuiMouseCursor_ResizeNWSE:
        return MouseCursor::ResizeNWSE;
    default:
        return MouseCursor::Arrow;
    }
}

// A remote client's records as a local mouse and keyboard would give them,
// the one rule of what its records may hold:
//   - key codes GLFW's: the key map is never pruned, so arbitrary codes from
//     the network would grow it without bound;
//   - buttons those of its Mouse message (0 left, 1 right, 2 middle): those
//     are what its Mouse flags hold and what is released when its input ends;
//   - scroll offsets numbers within kRemoteScrollBound notches: they are
//     turned into floats and summed, where one beyond a float's range or not
//     a number ends the process;
//   - characters Unicode's scalar values (no surrogate, none past U+10FFFF):
//     a text field stores what it is typed as UTF-8, and a lone surrogate
//     there is no UTF-8 (a name saved with it is not a valid settings text).
bool plausible_remote_record(const WindowEvent& e) {
    switch (e.type()) {
    case WindowEventType::Key: {
        const i32 key = e.get<i32>(8);
        // GLFW_KEY_UNKNOWN is -1 and is let through, so all keys without a code share one map
        // entry.
        return key >= GLFW_KEY_UNKNOWN && key <= GLFW_KEY_LAST;
    }
    case WindowEventType::MouseButton: {
        const i32 button = e.get<i32>(8);
        return button >= 0 && button < kRemoteButtons;
    }
    case WindowEventType::Scroll: {
        const r64 x = e.get<r64>(8);
        const r64 y = e.get<r64>(16);
        return std::fabs(x) <= kRemoteScrollBound && std::fabs(y) <= kRemoteScrollBound; // false for NaN
    }
    case WindowEventType::Char: {
        const u32 codepoint = e.get<u32>(8);
        return codepoint <= 0x10FFFF && (codepoint < 0xD800 || codepoint > 0xDFFF);
    }
    default:
        // Other kinds pass here but have no effect: dispatchInput and noteRemoteRecord both ignore
        // them.
        return true;
    }
}

} // namespace

// Mutes the key queries for half a second after key_block_time: with a block set at 10.0, a query
// at 10.4 is muted and one at 10.5 is answered. Events are still processed meanwhile, so the key
// map is current when the block ends.
bool keys_blocked() {
    return time_now_seconds() - key_block_time.load() < 0.5;
}

// --- Tracker slots ---

void Window::Impl::updateCursorTracker(const CursorUpdate& u) {
    std::lock_guard<std::mutex> lock(trackerMutex);
    tracker.position = u.position;
    tracker.reset = u.reset;
    if (u.wrapped) {
        tracker.offset.x -= u.jump.x;
        tracker.offset.y -= u.jump.y;
        tracker.wrappedThisFrame = true;
    }
}

// Reading does not clear the flag. It stays set until updateInput runs with the cursor not on
// hold.
bool Window::Impl::wasCursorWrapped() {
    std::lock_guard<std::mutex> lock(trackerMutex);
    return tracker.wrappedThisFrame;
}

void Window::Impl::setCursorWrapAnchor(Vec2i anchor) {
    std::lock_guard<std::mutex> lock(trackerMutex);
    tracker.anchor = anchor;
}

Vec2i Window::Impl::getCursorWrapAnchor() {
    std::lock_guard<std::mutex> lock(trackerMutex);
    return tracker.anchor;
}

// While hold is set, updateInput leaves the frame's cursor position and offset, the wrap flag and
// a pending reset as they are. The tracker itself goes on taking updates.
void Window::Impl::setCursorHold(bool hold) {
    std::lock_guard<std::mutex> lock(trackerMutex);
    tracker.hold = hold;
}

bool Window::Impl::isCursorHeld() {
    std::lock_guard<std::mutex> lock(trackerMutex);
    return tracker.hold;
}

// Gives the unwrapped position, which may lie outside the window after a wrap. The fraction is cut
// toward zero before the offset is added, exactly as updateInput does for ImGui, so both see the
// same pixel.
Vec2i Window::Impl::getTrackedCursorPosition() {
    std::lock_guard<std::mutex> lock(trackerMutex);
    return {KAVO_CAST(i32, std::trunc(tracker.position.x)) + tracker.offset.x,
            KAVO_CAST(i32, std::trunc(tracker.position.y)) + tracker.offset.y};
}

// The jump lands just inside the opposite edge, where neither test fires again. With w = 800, x =
// 1 gets +797 and lands on 798, and x = 799 gets -797 and lands on 2. The axes are independent, so
// a corner jumps in both. Adding rather than assigning lets the jumps cancel when a tiny window
// meets both tests: w = 2, x = 1 gives -1 + 1 = 0.
Vec2i cursor_wrap_jump(i32 xi, i32 yi, i32 w, i32 h) {
    Vec2i jump;
    if (xi <= 1) {
        jump.x += w - 3;
    }
    if (xi >= w - 1) {
        jump.x += -(w - 3);
    }
    if (yi <= 1) {
        jump.y += h - 3;
    }
    if (yi >= h - 1) {
        jump.y += -(h - 3);
    }
    return jump;
}

// --- Event handling ---

void Window::Impl::handleKey(i32 key, i32 action) {
    KeyState& state = keys[key];
    if (action == GLFW_PRESS) {
        state.down = true;
        state.released = false;
    } else if (action == GLFW_RELEASE) {
        state.down = false;
        state.released = true;
    }
    // Computed after the state change above, so a modifier key counts itself: pressing Left Ctrl
    // stores ctrl = true in its own entry. Either side is enough, so releasing Left Shift while
    // Right Shift is down keeps shift true.
    const bool shift = held(keys, GLFW_KEY_LEFT_SHIFT) || held(keys, GLFW_KEY_RIGHT_SHIFT);
    const bool ctrl = held(keys, GLFW_KEY_LEFT_CONTROL) || held(keys, GLFW_KEY_RIGHT_CONTROL);
    const bool alt = held(keys, GLFW_KEY_LEFT_ALT) || held(keys, GLFW_KEY_RIGHT_ALT);
    const bool super = held(keys, GLFW_KEY_LEFT_SUPER) || held(keys, GLFW_KEY_RIGHT_SUPER);
    imgui_platform::modifiers(ctrl, shift, alt, super);
    KeyState& s = keys[key]; // the map may have grown
    s.ctrl = ctrl;
    s.shift = shift;
    s.alt = alt;
    s.super = super;
}

// The two flags are independent and only ever set here; updateInput clears them. A press and
// release within one frame therefore leaves both true.
void Window::Impl::handleMouseButton(i32 button, i32 action) {
    bool& pressed = mousePressed[button];
    bool& released = mouseReleased[button];
    if (action == GLFW_PRESS) {
        pressed = true;
    } else if (action == GLFW_RELEASE) {
        released = true;
    }
}

// Offsets are summed, since a frame may hold several scroll records. Mode 0 zooms by y and ignores
// x, mode 1 pans, or zooms while Ctrl is held, and other modes drop the scroll.
void Window::Impl::handleScroll(r64 x, r64 y) {
    const i32 mode = scrollMode.load();
    if (mode == 0) {
        scrollZoom += KAVO_CAST(r32, y);
    } else if (mode == 1) {
        if (held(keys, GLFW_KEY_LEFT_CONTROL) || held(keys, GLFW_KEY_RIGHT_CONTROL)) {
            // Both axes count toward the zoom, and the inversion setting does not apply: x = 0, y
            // = -2 gives -5.
            scrollZoom += KAVO_CAST(r32, (x + y) * 2.5);
        } else {
            const r64 s = mouseInverted ? -1.0 : 1.0;
            scrollPan.x += KAVO_CAST(r32, x * s);
            scrollPan.y += KAVO_CAST(r32, y * s);
        }
    }
}

void Window::Impl::processEvents() {
    // Held for the whole replay, so nothing called from here may queue an event through
    // simulateMouseClick: it takes the same non-recursive mutex and would deadlock.
    // lastEventsMutex is taken inside this one, and that order must be kept.
    std::lock_guard<std::mutex> lock(eventsMutex);
    // Feeds one record to ImGui and then to the window's own state. The result tells whether the
    // kind was input; on false the local loop goes on to the window records.
    auto dispatchInput = [&](const WindowEvent& e) {
        switch (e.type()) {
        case WindowEventType::Key:
            imgui_platform::key(e.get<i32>(8), e.get<i32>(12), e.get<i32>(16), e.get<i32>(20));
            handleKey(e.get<i32>(8), e.get<i32>(16));
            return true;
        case WindowEventType::MouseButton:
            imgui_platform::mouse_button(e.get<i32>(8), e.get<i32>(12), e.get<i32>(16));
            handleMouseButton(e.get<i32>(8), e.get<i32>(12));
            return true;
        case WindowEventType::Scroll:
            imgui_platform::scroll(e.get<r64>(8), e.get<r64>(16));
            handleScroll(e.get<r64>(8), e.get<r64>(16));
            return true;
        case WindowEventType::Char:
            imgui_platform::character(e.get<u32>(8));
            return true;
        default:
            return false;
        }
    };
    // The client's input ends when it goes or another client takes the
    // stream: what it held is released before anyone else's input counts.
    const bool remoteNow = remoteConnected();
    const u64 session = remoteNow ? remote->getClientInputSession() : 0;
    // Compares with the values of the previous frame, so it must come before they are updated
    // below. The session check catches a change of client with no gap: session 4 followed by 5
    // still releases what 4 held.
    if (remoteInputActive && (!remoteNow || session != remoteSession)) {
        releaseRemoteInput();
    }
    remoteInputActive = remoteNow;
    remoteSession = session;
    if (remoteNow) {
        // The client's records drive the state; the local ones are only kept as the frame's events.
        constexpr i32 kCapacity = 4096;
        remoteRecords.resize(kCapacity);
        // Passed in as the capacity and read back as the number of records. The buffer is reused
        // between frames, so entries from count onward may be old ones and must not be read.
        i32 count = kCapacity;
        remote->getClientEvents(remoteRecords.data(), &count);
        for (i32 i = 0; i < count && i < kCapacity; ++i) {
            const WindowEvent& e = remoteRecords[static_cast<size_t>(i)];
            if (!plausible_remote_record(e)) {
                KAVO_LOG_DEBUG(
                    "Dropped a configurator input record of kind %d: a code outside GLFW's set, a button beyond the "
                    "client's three, a scroll beyond its bound or no Unicode character", e.kind);
                continue;
            }
            dispatchInput(e);
            // Runs for accepted records only, which keeps the list of held keys within GLFW's
            // codes.
            noteRemoteRecord(e);
        }
    } else {
        for (const WindowEvent& e : events) {
            if (dispatchInput(e)) {
                continue;
            }
            switch (e.type()) {
            case WindowEventType::FramebufferSize:
                framebufferSize = {e.get<i32>(8), e.get<i32>(12)};
                break;
            case WindowEventType::WindowSize:
                windowSize = {e.get<i32>(8), e.get<i32>(12)};
                break;
            case WindowEventType::WindowPos:
                windowPosition = {e.get<i32>(8), e.get<i32>(12)};
                break;
            case WindowEventType::Focus:
                imgui_platform::focus(e.get<u8>(8) != 0);
                focused = e.get<u8>(8) != 0;
                break;
            case WindowEventType::Touch:
                touches.push_back({e.get<i32>(8), e.get<i32>(12), e.get<r32>(16), e.get<r32>(20)});
                break;
            case WindowEventType::Notify:
                notified = true;
                break;
            default:
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> last(lastEventsMutex);
        // Copies the local queue only; a client's records do not appear among the last events.
        lastEvents = events;
    }
    events.clear();
}

// Mirrors what handleKey and handleMouseButton treat as held: a repeat changes nothing, and a key
// is listed once however many presses arrive.
void Window::Impl::noteRemoteRecord(const WindowEvent& e) {
    if (e.type() == WindowEventType::Key) {
        const i32 key = e.get<i32>(8);
        const i32 action = e.get<i32>(16);
        const auto held = std::find(remoteKeysHeld.begin(), remoteKeysHeld.end(), key);
        if (action == GLFW_RELEASE && held != remoteKeysHeld.end()) {
            remoteKeysHeld.erase(held);
        } else if (action == GLFW_PRESS && held == remoteKeysHeld.end()) {
            remoteKeysHeld.push_back(key);
        }
    } else if (e.type() == WindowEventType::MouseButton) {
        const i32 button = e.get<i32>(8);
        const i32 action = e.get<i32>(12);
        if (button >= 0 && button < kRemoteButtons && (action == GLFW_PRESS || action == GLFW_RELEASE)) {
            remoteButtonsHeld[button] = action == GLFW_PRESS;
        }
    }
}

// Sends the releases through the usual handlers, so modifiers and release flags end up as after a
// real release. handleKey does not touch remoteKeysHeld, which keeps the loop over it valid.
void Window::Impl::releaseRemoteInput() {
    for (const i32 key : remoteKeysHeld) {
        imgui_platform::key(key, 0, GLFW_RELEASE, 0);
        handleKey(key, GLFW_RELEASE);
    }
    remoteKeysHeld.clear();
    for (i32 button = 0; button < kRemoteButtons; ++button) {
        // Sent for all three buttons, noted or not: ImGui also takes button state straight from
        // the Mouse flags, which remoteButtonsHeld does not record.
        imgui_platform::mouse_button(button, GLFW_RELEASE, 0);
        if (remoteButtonsHeld[button]) {
            handleMouseButton(button, GLFW_RELEASE);
        }
        remoteButtonsHeld[button] = false;
    }
}

// Only releases are derived from the flags: a button noted as held whose flag is clear gets its
// release here, even if no release record came. A set flag without a press record reaches ImGui
// but does not count as a press in mousePressed.
void Window::Impl::applyRemoteButtons(const ConfiguratorClientMouse& mouse) {
    for (i32 button = 0; button < kRemoteButtons; ++button) {
        if (!mouse.buttons[button] && remoteButtonsHeld[button]) {
            handleMouseButton(button, GLFW_RELEASE);
            remoteButtonsHeld[button] = false;
        }
    }
    imgui_platform::mouse_buttons_held(mouse.buttons);
}

void Window::updateInput() {
    Impl& s = *impl;
    // Must precede processEvents: the copy is the state at the end of the last frame, and without
    // it a key going down could not be told from one already held.
    s.previousKeys = s.keys;
    for (auto& [button, value] : s.mousePressed) {
        value = false;
    }
    for (auto& [button, value] : s.mouseReleased) {
        value = false;
    }
    s.scrollPan = {};
    s.scrollZoom = 0.0f;
    s.touches.clear();

    s.processEvents();
    {
        std::lock_guard<std::mutex> lock(s.enteredMutex);
        for (bool entered : s.enteredEvents) {
            imgui_platform::cursor_enter(entered);
        }
        s.enteredEvents.clear();
    }
    {
        std::lock_guard<std::mutex> lock(s.trackerMutex);
        CursorPosTracker& t = s.tracker;
        if (!t.hold) {
            s.cursorPosition = t.position;
            // The reset makes the newest position the new origin. Clearing the offset before the
            // ImGui update below lets that see the plain position in the same frame.
            if (t.reset) {
                t.offset = {};
                t.reset = false;
                t.wrappedThisFrame = false;
                t.anchor = {};
                t.hold = false;
                s.cursorOffset = {};
            } else {
                s.cursorOffset = t.offset;
                t.wrappedThisFrame = false;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(s.trackerMutex);
        const CursorPosTracker& t = s.tracker;
        // Sent even during a hold, and with the offset, so a drag in ImGui continues smoothly
        // across a wrap. The value may be negative: position 90 with offset -97 gives -7.
        imgui_platform::cursor_pos(KAVO_CAST(i32, std::trunc(t.position.x)) + t.offset.x,
                                   KAVO_CAST(i32, std::trunc(t.position.y)) + t.offset.y);
    }
    // GetIO needs a context, hence the null check first. When ImGui wants the mouse, its cursor
    // shape wins and any override is dropped.
    if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantCaptureMouse) {
        std::lock_guard<std::mutex> lock(s.cursorMutex);
        s.cursorBase = static_cast<i32>(cursor_for_imgui(ImGui::GetMouseCursor()));
        s.cursorOverride = 0;
    }
    // Comes last so that the client's pointer replaces the local one set above, also during a
    // hold.
    if (s.remoteConnected()) {
        ConfiguratorClientMouse mouse;
        s.remote->getClientMouse(&mouse);
        s.cursorPosition = {static_cast<r32>(mouse.x), static_cast<r32>(mouse.y)};
        imgui_platform::cursor_pos(mouse.x, mouse.y);
        s.applyRemoteButtons(mouse);
    }
}

// --- Queries ---

bool Window::isKeyHeld(i32 key, i32 ctrl, i32 shift, i32 alt, i32 super) const {
    if (keys_blocked()) {
        return false;
    }
    auto it = impl->keys.find(key);
    return it != impl->keys.end() && it->second.down && modifiers_ok(it->second, ctrl, shift, alt, super);
}

// True only in the frame the key goes down: the first frame has it down now but not in the copy,
// the next has it down in both. Not const, because it also clears a release flag that has been
// visible for a frame.
bool Window::wasKeyPressed(i32 key, i32 ctrl, i32 shift, i32 alt, i32 super) {
    if (keys_blocked()) {
        return false;
    }
    auto cur = impl->keys.find(key);
    auto prev = impl->previousKeys.find(key);
    const bool hasCur = cur != impl->keys.end();
    const bool hasPrev = prev != impl->previousKeys.end();
    bool pressed = false;
    if (hasPrev) {
        if (prev->second.released && hasCur) {
            cur->second.released = false; // the release is consumed one frame after it happened
        }
        if (key == kPrintScreen) {
            if (!hasCur) {
                return false;
            }
            pressed = cur->second.released;
        } else {
            pressed = hasCur && cur->second.down;
        }
    } else {
        pressed = hasCur && cur->second.down;
    }
    if (!pressed || (hasPrev && prev->second.down)) {
        return false;
    }
    // pressed is only true when the key has a current entry, so cur can be dereferenced here.
    return modifiers_ok(cur->second, ctrl, shift, alt, super);
}

bool Window::wasShortcutPressed(const Config::KeyboardShortcut& shortcut) {
    const i32 key = static_cast<i32>(shortcut.key);
    if (key == -1) {
        return false;
    }
    // Turns each modifier into a strict requirement, never "any": a shortcut for Ctrl+S does not
    // fire on Ctrl+Shift+S.
    auto code = [](bool down) {
        return down ? modifier_held : modifier_not_held;
    };
    return wasKeyPressed(key, code(shortcut.ctrl_down), code(shortcut.shift_down), code(shortcut.alt_down),
                         code(shortcut.super_down));
}

// A key that is up gives the default state, the same answer as for an unknown key or during a
// block.
KeyState Window::getKeyState(i32 key) const {
    if (keys_blocked()) {
        return {};
    }
    auto it = impl->keys.find(key);
    if (it == impl->keys.end() || !it->second.down) {
        return {};
    }
    return it->second;
}

// The order is that of the hash map, so callers must not rely on it.
std::vector<KeyRecord> Window::getKeysDown() const {
    std::vector<KeyRecord> out;
    if (keys_blocked()) {
        return out;
    }
    for (const auto& [key, state] : impl->keys) {
        if (state.down) {
            out.push_back(record_of(key, state));
        }
    }
    return out;
}

std::vector<KeyRecord> Window::getKeysPressed() const {
    std::vector<KeyRecord> out;
    if (keys_blocked()) {
        return out;
    }
    for (const auto& [key, state] : impl->keys) {
        auto prev = impl->previousKeys.find(key);
        // No entry in the copy means the key had its first event this frame, so there is no older
        // state to compare with.
        if (prev == impl->previousKeys.end()) {
            out.push_back(record_of(key, state));
            continue;
        }
        const KeyState& p = prev->second;
        if (state.down && !p.down && p.ctrl == state.ctrl && p.shift == state.shift && p.alt == state.alt &&
            p.super == state.super) {
            out.push_back(record_of(key, state));
        }
    }
    return out;
}

bool Window::isMouseButtonDown(i32 button) const {
    if (impl->remoteConnected()) {
        // Keeps the index within the client's three buttons.
        if (button < 0 || button > 2) {
            return false;
        }
        ConfiguratorClientMouse mouse;
        impl->remote->getClientMouse(&mouse);
        return mouse.buttons[button];
    }
    if (impl->headless()) {
        return false;
    }
    // Asks GLFW for its latest state instead of the frame's records, so the answer can change
    // within a frame.
    return glfwGetMouseButton(impl->native.get(), button) == GLFW_PRESS;
}

bool Window::wasMouseButtonPressed(i32 button) const {
    auto it = impl->mousePressed.find(button);
    return it != impl->mousePressed.end() && it->second;
}

bool Window::wasMouseButtonReleased(i32 button) const {
    auto it = impl->mouseReleased.find(button);
    return it != impl->mouseReleased.end() && it->second;
}

// Both records go in under one lock, so no other event lands between them. The next processEvents
// sets the pressed and released flags in the same frame; while a client is connected, the click is
// only kept among the last events.
void Window::simulateMouseClick(i32 button) {
    std::lock_guard<std::mutex> lock(impl->eventsMutex);
    impl->events.push_back(WindowEvent::mouseButton(button, GLFW_PRESS, 0));
    impl->events.push_back(WindowEvent::mouseButton(button, GLFW_RELEASE, 0));
}

ScrollDelta Window::getScrollDelta() const {
    return {impl->scrollPan, impl->scrollZoom};
}

// Refers to the live list, which the next updateInput clears; copy it to keep it longer.
const std::vector<TouchPoint>& Window::getTouches() const {
    return impl->touches;
}

} // namespace Kavo
