#pragma once
// Input records of the window, shared with scenes, plug-ins and configurator
// clients. Their layouts are fixed (little-endian, unused bytes zero) because
// plug-ins receive them unchanged and a configurator client sends them.
//
// Kavo::WindowEvent, 24 bytes:
//   0  i32 kind (WindowEventType)
//   4  4 bytes, zero
//   8  payload by kind:
//      Key             i32 key (GLFW code) @8, i32 scancode @12, i32 action @16 (0 release, 1 press, 2
//      repeat), i32 mods @20 MouseButton     i32 button @8, i32 action @12, i32 mods @16 Scroll          f64
//      x @8, f64 y @16 Char            u32 code point @8 FramebufferSize i32 width @8, i32 height @12
//      WindowSize      i32 width @8, i32 height @12
//      WindowPos       i32 x @8, i32 y @12
//      Focus           u8 focused @8 (1 gained, 0 lost)
//      Touch           i32 id @8, i32 phase @12 (0 down, 1 moved, 2 up), f32 x @16, f32 y @20
//      Notify          none
// Kavo::KeyRecord, 12 bytes: i32 key @0; bools down, released, ctrl, shift, alt, super @4..9; 2 zero bytes.
// Kavo::TouchPoint, 16 bytes: i32 id, i32 phase, f32 x, f32 y.

#include <cstddef>
#include <cstring>

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

enum class WindowEventType : i32 {
    Key = 0,
    MouseButton = 1,
    Scroll = 2,
    Char = 3,
    FramebufferSize = 4,
    WindowSize = 5,
    WindowPos = 6,
    Focus = 7,
    Touch = 8,
    Notify = 9,
};

struct WindowEvent {
    i32 kind = 0;
    u8 reserved[4] = {};
    u8 payload[16] = {};

    WindowEventType type() const { return static_cast<WindowEventType>(kind); }

    // Typed access to the payload at a byte offset of the record (8..23).
    template <typename T> T get(size_t offset) const {
        T value;
        std::memcpy(&value, payload + (offset - 8), sizeof(T));
        return value;
    }
    template <typename T> void set(size_t offset, T value) {
        std::memcpy(payload + (offset - 8), &value, sizeof(T));
    }

    static WindowEvent key(i32 key, i32 scancode, i32 action, i32 mods);
    static WindowEvent mouseButton(i32 button, i32 action, i32 mods);
    static WindowEvent scroll(r64 x, r64 y);
    static WindowEvent character(u32 codepoint);
    static WindowEvent framebufferSize(i32 width, i32 height);
    static WindowEvent windowSize(i32 width, i32 height);
    static WindowEvent windowPos(i32 x, i32 y);
    static WindowEvent focus(bool focused);
    static WindowEvent touch(i32 id, i32 phase, r32 x, r32 y);
    static WindowEvent notify();
};
static_assert(sizeof(WindowEvent) == 24, "WindowEvent is a 24-byte wire record");

// Key map value (per GLFW key code).
struct KeyState {
    bool down = false;
    bool released = false; // a release not consumed yet by wasKeyPressed
    bool ctrl = false;     // modifiers held when the last press or release was processed
    bool shift = false;
    bool alt = false;
    bool super = false;
};

struct KeyRecord {
    i32 key = 0;
    bool down = false;
    bool released = false;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    u8 reserved[2] = {};
};
static_assert(sizeof(KeyRecord) == 12, "KeyRecord is a 12-byte plug-in record");

struct TouchPoint {
    i32 id = 0;
    i32 phase = 0; // 0 down, 1 moved, 2 up
    r32 x = 0.0f;
    r32 y = 0.0f;
};
static_assert(sizeof(TouchPoint) == 16, "TouchPoint is a 16-byte record");

struct ScrollDelta {
    Vec2 pan;
    r32 zoom = 0.0f;
};

// What the cursor-position callback hands to the tracker.
struct CursorUpdate {
    Vec2 position;
    Vec2i jump;
    bool reset = false;
    bool wrapped = false;
};

// Requirement codes of the modifier arguments of the key queries.
enum KeyModifierRequirement : i32 { modifier_any = 1, modifier_held = 2, modifier_not_held = 3 };

} // namespace Kavo
