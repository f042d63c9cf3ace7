#pragma once
// Kavo::Text: a block of text in one colour, drawn flat in the scene from the
// glyphs' outline curves (GlyphCurveFont), so it stays sharp at any distance.
// Lines are separated at "\n"; the block is centred on the entity's origin
// and one line (ascent - descent) is `font_size` world units tall.
//
// Fonts: the TrueType files ("ttf", "ttc") below the system and user font
// folders (/usr/share/fonts, ~/.local/share/fonts), listed by file name
// without extension; the embedded "DroidSans.ttf" stands in when no named
// font can be used, and the embedded "DroidSansFallback.ttf" supplies the
// glyphs the chosen face lacks (CJK among them). Folders are visited once by
// their canonical path, so links that loop end the walk. Render thread only.
//
// Entry points: register_text_entity_kind, Kavo::Text (fonts: text_fonts.h).

#include <memory>
#include <string>
#include <vector>

#include "entity/entity.h"
#include "entity/text_fonts.h"
#include "math/vec.h"

namespace Kavo {

class GlyphCurveFont;

class Text : public Entity {
public:
    // The font list is built from `fontFolders` (the default folders when empty).
    Text(SceneHost* host, Config::EntitySettings* settings, std::vector<std::string> fontFolders = {});
    ~Text() override;

    const char* getTypeName() override;
    const char* getIcon() override;
    bool showsPostRotation() override { return true; }
    void doDrawGuiProperties(GuiParameters* gui) override;

    // Loads the last font of the list with that name at the face `variant`;
    // false when no font has the name (nothing changes then). A face that
    // does not load gives the built-in font, with the settings rewritten.
    bool loadFont(const std::string& name, i32 variant);

    const std::vector<TextFontEntry>& getFontList() const;
    i32 getSelectedFont() const;
    i32 getFaceCount() const;
    // Glyph instances of the last layout and the block's size in font units.
    size_t getInstanceCount() const;
    Vec2 getBlockSize() const;
    // Line height in font units (ascent - descent of the current face).
    r32 getLineHeight() const;
    const GlyphCurveFont& getGlyphFont() const;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) override;

private:
    struct State;
    void useBuiltInFont(Config::TextSettings* settings);
    void rebuildLayout();
    std::unique_ptr<State> state_;
};

void register_text_entity_kind();

} // namespace Kavo
