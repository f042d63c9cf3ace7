#include "player/connection_ui/style.h"

#include <initializer_list>

#include "player/connection_ui/fonts/fonts.h"

namespace marvik {
namespace {

ImVec4 rgb(int r, int g, int b) {
    return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
                  1.0f);
}

// The dark theme's changes, one table: inactive, hovered and pressed
// widgets, the selection and the panels' fill; text is amber unless a
// widget gives its own colour.
struct ColourChange {
    ImGuiCol slot;
    ImVec4 colour;
};
const ColourChange kThemeChanges[] = {
    {ImGuiCol_Text, kAmber},
    {ImGuiCol_Button, rgb(41, 41, 41)},
    {ImGuiCol_FrameBg, rgb(41, 41, 41)},
    {ImGuiCol_ButtonHovered, rgb(77, 52, 24)},
    {ImGuiCol_FrameBgHovered, rgb(77, 52, 24)},
    {ImGuiCol_HeaderHovered, rgb(77, 52, 24)},
    {ImGuiCol_ButtonActive, rgb(89, 61, 28)},
    {ImGuiCol_FrameBgActive, rgb(89, 61, 28)},
    {ImGuiCol_HeaderActive, rgb(89, 61, 28)},
    {ImGuiCol_Header, kAmber}, // open menus and drop-downs
    {ImGuiCol_TextSelectedBg, rgb(77, 52, 24)},
    {ImGuiCol_WindowBg, rgb(51, 51, 51)},
    {ImGuiCol_ChildBg, rgb(51, 51, 51)},
    {ImGuiCol_CheckMark, kAmber},
    {ImGuiCol_SliderGrab, kAmber},
};

ImFont* add_proportional(ImFontAtlas& atlas, float size) {
    ImFontConfig text;
    text.FontDataOwnedByAtlas = false;
    const FontData roboto = roboto_font();
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(roboto.bytes), static_cast<int>(roboto.size),
                                              size, &text, atlas.GetGlyphRangesDefault());
    ImFontConfig icons;
    icons.FontDataOwnedByAtlas = false;
    icons.MergeMode = true;
    icons.GlyphOffset = ImVec2(0.0f, kIconGlyphOffset);
    static const ImWchar kForkAwesomeRanges[] = {0xF000, 0xF35F, 0};
    const FontData fork = fork_awesome_font();
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(fork.bytes), static_cast<int>(fork.size), size, &icons,
                               kForkAwesomeRanges);
    static const ImWchar kMaterialRanges[] = {kMaterialMenuGlyph, kMaterialMenuGlyph, kMaterialEyeGlyph,
                                              kMaterialEyeGlyph, 0};
    const FontData material = material_icons_font();
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(material.bytes), static_cast<int>(material.size), size,
                               &icons, kMaterialRanges);
    return font;
}

} // namespace

void apply_style(ImGuiStyle& style) {
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);
    style.FramePadding = ImVec2(10.0f, 4.0f);
    style.FrameBorderSize = 0.0f;
    style.FrameRounding = 2.0f;
    for (const ColourChange& change : kThemeChanges) {
        style.Colors[change.slot] = change.colour;
    }
}

TextStyles install_fonts(ImFontAtlas& atlas) {
    const ImTextureID texture = atlas.TexID;
    atlas.Clear();
    TextStyles styles;
    styles.small = add_proportional(atlas, 12.0f);
    styles.body = add_proportional(atlas, 14.0f);
    styles.button = add_proportional(atlas, 16.0f);
    styles.heading = add_proportional(atlas, 20.0f);
    ImFontConfig mono;
    mono.FontDataOwnedByAtlas = false;
    const FontData monospace = monospace_font();
    styles.monospace = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(monospace.bytes),
                                                  static_cast<int>(monospace.size), 14.0f, &mono,
                                                  atlas.GetGlyphRangesDefault());
    atlas.Build();
    // The menu and eye glyphs at the code points the window uses.
    for (ImFont* font : {styles.small, styles.body, styles.button, styles.heading}) {
        font->AddRemapChar(0xE88F, kMaterialMenuGlyph);
        font->AddRemapChar(0xE86A, kMaterialEyeGlyph);
    }
    atlas.TexID = texture;
    return styles;
}

} // namespace marvik
