#pragma once
// The look of the player's own GUI: the text styles (fonts at their sizes),
// the dark theme with the amber accent and the buttons' padding, applied
// once to the GUI context right after it is made.

#include <imgui.h>

namespace marvik {

// The icons the connection window shows.
inline constexpr const char* kMenuIcon = "\xee\xa2\x8f";  // U+E88F
inline constexpr const char* kEyeIcon = "\xee\xa1\xaa";   // U+E86A
inline constexpr const char* kStopIcon = "\xef\x8a\x8d";  // U+F28D
// Where the icon font keeps the two glyphs shown at U+E88F and U+E86A.
inline constexpr ImWchar kMaterialMenuGlyph = 0xE5D2;
inline constexpr ImWchar kMaterialEyeGlyph = 0xE8F4;

inline const ImVec4 kAmber{250 / 255.0f, 169 / 255.0f, 77 / 255.0f, 1.0f};
inline const ImVec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
inline const ImVec4 kDisabledGrey{160 / 255.0f, 160 / 255.0f, 160 / 255.0f, 1.0f};
inline constexpr float kIconGlyphOffset = 2.0f; // points down

// The text styles: proportional text falls back to the two icon fonts.
struct TextStyles {
    ImFont* small = nullptr;     // 12
    ImFont* body = nullptr;      // 14
    ImFont* button = nullptr;    // 16
    ImFont* heading = nullptr;   // 20
    ImFont* monospace = nullptr; // 14
};

// The style (padding, theme) on `style`.
void apply_style(ImGuiStyle& style);
// Replaces the atlas's fonts by the text styles' (the data are referenced,
// not copied) and builds it; the atlas keeps its texture id.
TextStyles install_fonts(ImFontAtlas& atlas);

} // namespace marvik
