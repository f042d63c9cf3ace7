// Display names of GLFW key codes (shortcut labels).
#include <array>
#include <string>

#include "config/key_codes.h"
#include "window/window.h"

namespace Kavo {

namespace {

// Highest key code, used both to size the table and as the upper bound in key_name, so the two
// cannot drift apart.
constexpr i32 kLastKey = key_code(Key::key_last);

// Indexed directly by key code. A slot that the constructor leaves alone stays an empty string,
// and key_name relies on that to recognise codes without a name.
struct KeyNameTable {
    std::array<std::string, kLastKey + 1> names;

    // No range check here: key must lie in 0..kLastKey, or the write lands outside the array.
    void set(i32 key, const char* name) { names[static_cast<size_t>(key)] = name; }

    KeyNameTable() {
        set(key_code(Key::key_space), "Space");
        set(key_code(Key::key_apostrophe), "Apostrophe");
        set(key_code(Key::key_comma), "Comma");
        set(key_code(Key::key_minus), "Minus");
        set(key_code(Key::key_period), "Period");
        set(key_code(Key::key_slash), "Slash");
        // Relies on the digit codes being consecutive: d = 3 writes "3" into the slot three after
        // key0.
        for (i32 d = 0; d <= 9; ++d) {
            names[static_cast<size_t>(key_code(Key::key0) + d)] = std::string(1, static_cast<char>('0' + d));
        }
        set(key_code(Key::key_semicolon), "Semicolon");
        set(key_code(Key::key_equal), "Equal");
        // Same scheme for the letters: c = 2 puts "C" two slots after key_a.
        for (i32 c = 0; c < 26; ++c) {
            names[static_cast<size_t>(key_code(Key::key_a) + c)] = std::string(1, static_cast<char>('A' + c));
        }
        set(key_code(Key::key_left_bracket), "LeftBracket");
        set(key_code(Key::key_backslash), "Backslash");
        set(key_code(Key::key_right_bracket), "RightBracket");
        set(key_code(Key::key_grave_accent), "GraveAccent");
        set(key_code(Key::key_world1), "World1");
        set(key_code(Key::key_world2), "World2");
        // The order is the order of the key codes, counted up from Escape, so an entry moved or
        // inserted here renames the keys after it. Index 4, for example, labels key_escape + 4
        // "Insert".
        const char* fromEscape[] = {"Escape", "Enter", "Tab", "Backspace", "Insert",   "Delete", "Right",
                                  "Left",   "Down",  "Up",  "PageUp",    "PageDown", "Home",   "End"};
        // The bound must match the number of names in the array above; the same holds for the
        // three loops over name lists below.
        for (i32 i = 0; i < 14; ++i) {
            set(key_code(Key::key_escape) + i, fromEscape[i]);
        }
        const char* fromCapsLock[] = {"CapsLock", "ScrollLock", "NumLock", "PrintScreen", "Pause"};
        for (i32 i = 0; i < 5; ++i) {
            set(key_code(Key::key_caps_lock) + i, fromCapsLock[i]);
        }
        // Codes count from zero but labels from one: i = 0 gives "F1" and i = 24 gives "F25".
        for (i32 i = 0; i < 25; ++i) {
            names[static_cast<size_t>(key_code(Key::key_f1) + i)] = "F" + std::to_string(i + 1);
        }
        // Keypad labels keep the zero base, so i = 0 gives "KP_0".
        for (i32 i = 0; i < 10; ++i) {
            names[static_cast<size_t>(key_code(Key::key_k_p_0) + i)] = "KP_" + std::to_string(i);
        }
        const char* fromKeypadDecimal[] = {"KPDecimal", "KPDivide", "KPMultiply", "KPSubtract",
                                  "KPAdd",     "KPEnter",  "KPEqual"};
        for (i32 i = 0; i < 7; ++i) {
            set(key_code(Key::key_k_p_decimal) + i, fromKeypadDecimal[i]);
        }
        const char* fromLeftShift[] = {"LeftShift",    "LeftControl", "LeftAlt",    "LeftSuper", "RightShift",
                                  "RightControl", "RightAlt",    "RightSuper", "Menu"};
        for (i32 i = 0; i < 9; ++i) {
            set(key_code(Key::key_left_shift) + i, fromLeftShift[i]);
        }
    }
};

} // namespace

const char* key_name(i32 key) {
    // Built on the first call; C++ makes that initialisation thread-safe, and the table is const
    // afterwards.
    static const KeyNameTable table;
    // A corrupt settings file may hold any code: show it as unknown.
    if (key < 0 || key > kLastKey || table.names[static_cast<size_t>(key)].empty()) {
        return "Unknown";
    }
    // The pointer refers to the static table, so it stays valid between calls and the caller must
    // not free it.
    return table.names[static_cast<size_t>(key)].c_str();
}

} // namespace Kavo
