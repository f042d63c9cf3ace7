// Display names of GLFW key codes (shortcut labels).
#include <array>
#include <string>

#include "window/window.h"

namespace Kavo {

namespace {

constexpr i32 kLastKey = 348; // GLFW_KEY_MENU

struct KeyNameTable {
    std::array<std::string, kLastKey + 1> names;

    void set(i32 key, const char* name) { names[static_cast<size_t>(key)] = name; }

    KeyNameTable() {
        set(32, "Space");
        set(39, "Apostrophe");
        set(44, "Comma");
        set(45, "Minus");
        set(46, "Period");
        set(47, "Slash");
        for (i32 d = 0; d <= 9; ++d) {
            names[static_cast<size_t>(48 + d)] = std::string(1, static_cast<char>('0' + d));
        }
        set(59, "Semicolon");
        set(61, "Equal");
        for (i32 c = 0; c < 26; ++c) {
            names[static_cast<size_t>(65 + c)] = std::string(1, static_cast<char>('A' + c));
        }
        set(91, "LeftBracket");
        set(92, "Backslash");
        set(93, "RightBracket");
        set(96, "GraveAccent");
        set(161, "World1");
        set(162, "World2");
        const char* block256[] = {"Escape", "Enter", "Tab", "Backspace", "Insert",   "Delete", "Right",
                                  "Left",   "Down",  "Up",  "PageUp",    "PageDown", "Home",   "End"};
        for (i32 i = 0; i < 14; ++i) {
            set(256 + i, block256[i]);
        }
        const char* block280[] = {"CapsLock", "ScrollLock", "NumLock", "PrintScreen", "Pause"};
        for (i32 i = 0; i < 5; ++i) {
            set(280 + i, block280[i]);
        }
        for (i32 i = 0; i < 25; ++i) {
            names[static_cast<size_t>(290 + i)] = "F" + std::to_string(i + 1);
        }
        for (i32 i = 0; i < 10; ++i) {
            names[static_cast<size_t>(320 + i)] = "KP_" + std::to_string(i);
        }
        const char* block330[] = {"KPDecimal", "KPDivide", "KPMultiply", "KPSubtract",
                                  "KPAdd",     "KPEnter",  "KPEqual"};
        for (i32 i = 0; i < 7; ++i) {
            set(330 + i, block330[i]);
        }
        const char* block340[] = {"LeftShift",    "LeftControl", "LeftAlt",    "LeftSuper", "RightShift",
                                  "RightControl", "RightAlt",    "RightSuper", "Menu"};
        for (i32 i = 0; i < 9; ++i) {
            set(340 + i, block340[i]);
        }
    }
};

} // namespace

const char* key_name(i32 key) {
    static const KeyNameTable table;
    // A corrupt settings file may hold any code: show it as unknown.
    if (key < 0 || key > kLastKey || table.names[static_cast<size_t>(key)].empty()) {
        return "Unknown";
    }
    return table.names[static_cast<size_t>(key)].c_str();
}

} // namespace Kavo
