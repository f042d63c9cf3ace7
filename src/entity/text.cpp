/*
 * Lays out a text block as glyph instances and draws them as instanced quads whose outlines the
 * shader reads from curve and band textures. Choosing a font only stores its bytes, face and
 * index; the next doUpdate with the dirty flag set fetches the matching glyph font, rebuilds the
 * instances and uploads them. doDraw then needs just a small record with matrix and colour, so
 * moving, resizing or recolouring text costs no layout. Glyph fonts are shared between entities
 * through a registry of weak pointers and live as long as some entity holds them.
 */
#include "entity/text.h"

#include <imgui.h>

#include <algorithm>
#include <map>
#include <utility>

#include "entity/entity_factory.h"
#include "entity/text_fonts.h"
#include "graphics/gl/buffers.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/slug/slug_font.h"
#include "graphics/slug/slug_text_layout.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "math/matrix.h"
#include "renderer/renderer_env.h"
#include "resources/resources.h"
#include "utils/file.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

namespace {

constexpr const char* kTextIcon = "\xef\x80\xb1"; // U+F031
// Written to the settings as the font name when the embedded face is used.
constexpr const char* kBuiltInFontName = "Droid Sans (default)";
constexpr const char* kBuiltInFontResource = "DroidSans.ttf";
constexpr const char* kFallbackFontResource = "DroidSansFallback.ttf";

// One record per draw in the draw-call buffer (std430).
struct TextDrawCall {
    Mat4 vpModel;
    Vec4 color;
};
// 64 bytes of matrix plus 16 of colour. The record is uploaded as raw bytes, so padding or a new
// field here must be matched in the shader's block.
static_assert(sizeof(TextDrawCall) == 80);

// The embedded font files, one copy for the process.
std::shared_ptr<const std::vector<u8>> resource_font(const char* name) {
    const Slice<const u8> bytes = get_resource(name);
    return std::make_shared<const std::vector<u8>>(bytes.data, bytes.data + bytes.count);
}

// The static gives every caller the same pointer. The glyph font registry is keyed by that
// pointer, so entities on the built-in face find each other's glyphs.
const std::shared_ptr<const std::vector<u8>>& built_in_font_bytes() {
    static const std::shared_ptr<const std::vector<u8>> bytes = resource_font(kBuiltInFontResource);
    return bytes;
}

// The glyph images (curves, bands and their GL textures) of one face and the
// fallback face, shared by every text entity showing that face: its glyphs
// are those any of them needed. Glyphs are only ever added, so the instances
// an entity laid out stay valid when another entity adds glyphs and the
// textures are uploaded anew. Render thread only.
struct SharedGlyphFont {
    // The face reads its tables straight from these bytes, so they must outlive it. Members are
    // destroyed in reverse order: font, then face, then bytes.
    std::shared_ptr<const std::vector<u8>> bytes;
    std::shared_ptr<stbtt_fontinfo> face;
    GlyphCurveFont font;
};

struct FallbackFace {
    std::shared_ptr<const std::vector<u8>> bytes;
    std::shared_ptr<stbtt_fontinfo> face;
};

// Parsed once, on first use. The face is null when the resource is empty or cannot be parsed, and
// text then goes without a fallback.
const FallbackFace& fallback_face() {
    static const FallbackFace fallback = [] {
        FallbackFace f;
        f.bytes = resource_font(kFallbackFontResource);
        f.face = f.bytes->empty() ? nullptr : truetype_init_face(*f.bytes, 0);
        return f;
    }();
    return fallback;
}

// Keyed by the shared bytes (alive as long as the entry's font is) and the face index.
std::map<std::pair<const std::vector<u8>*, i32>, std::weak_ptr<SharedGlyphFont>>& shared_glyph_fonts() {
    static std::map<std::pair<const std::vector<u8>*, i32>, std::weak_ptr<SharedGlyphFont>> fonts;
    return fonts;
}

std::shared_ptr<SharedGlyphFont> shared_glyph_font(const std::shared_ptr<const std::vector<u8>>& bytes,
                                                   const std::shared_ptr<stbtt_fontinfo>& face, i32 variant) {
    auto& fonts = shared_glyph_fonts();
    const auto key = std::make_pair(bytes.get(), variant);
    // Indexing creates an empty entry for a new key. Its lock fails just like that of an expired
    // one, and both cases go on to build the font.
    if (std::shared_ptr<SharedGlyphFont> shared = fonts[key].lock()) {
        return shared;
    }
    auto shared = std::make_shared<SharedGlyphFont>();
    shared->bytes = bytes;
    shared->face = face;
    shared->font.addFontInfo(shared->face.get(), Slice<const u8>{bytes->data(), static_cast<i32>(bytes->size())});
    const FallbackFace& fallback = fallback_face();
    if (fallback.face != nullptr) {
        shared->font.addFontInfo(fallback.face.get(),
                                 Slice<const u8>{fallback.bytes->data(), static_cast<i32>(fallback.bytes->size())});
    }
    fonts[key] = shared;
    // Drops entries whose last entity has gone. This runs only when a font is added, which is
    // enough to keep the map from growing without bound.
    for (auto it = fonts.begin(); it != fonts.end();) {
        it = it->second.expired() ? fonts.erase(it) : std::next(it);
    }
    return shared;
}

// Lets callers hold a reference even before the first layout has set a glyph font.
const GlyphCurveFont& no_glyph_font() {
    static const GlyphCurveFont empty;
    return empty;
}

} // namespace

struct Text::State {
    RendererEnv env;
    std::shared_ptr<MeshHandleBase> quad;
    Shader shader;
    std::shared_ptr<SharedGlyphFont> glyphs; // of the current face, from the last layout
    GlyphCurveTextLayout layout;
    Ssbo glyphBuffer;
    Ssbo drawCallBuffer;
    std::vector<SlugGlyphData> instances;
    r32 width = 0.0f;
    r32 height = 0.0f;
    // Starts true so that the first update lays the text out. Set it after a change of text or
    // face.
    bool dirty = true;
    // False means the face has changed and the next layout must fetch its glyph font. It does not
    // trigger a layout by itself; dirty does that.
    bool fontsRegistered = false;
    r32 ascent = 0.0f;
    r32 descent = 0.0f;
    // The current face and the (shared) bytes it points into; the next
    // layout takes the glyph font of this pair.
    std::shared_ptr<const std::vector<u8>> fontBytes;
    std::shared_ptr<stbtt_fontinfo> face;
    i32 faceIndex = 0;
    std::shared_ptr<const std::vector<TextFontEntry>> fonts;
    // Index into fonts of the entry loadFont last matched, or -1 while none has matched.
    i32 selected = -1;
    i32 faceCount = 1;
    std::string displayName;
};

// Tries the font from the settings, then two common names, then the embedded face, so a face is
// set in every case. Without graphics the quad and shader stay unset and doDraw returns early,
// while the font choice still runs.
Text::Text(SceneHost* host, Config::EntitySettings* settings, std::vector<std::string> fontFolders)
    : Entity(host, settings), state_(std::make_unique<State>()) {
    State& s = *state_;
    s.env = RendererEnv::from(host);
    if (s.env.graphics != nullptr) {
        s.quad = s.env.graphics->getMeshFactory().instanceVertTex("quad");
        s.shader = s.env.graphics->getShaderFactory().instanceVertFrag("slug", {}, {});
    }
    s.fonts = shared_font_list(fontFolders.empty() ? default_font_folders() : fontFolders);
    Config::TextSettings* text = settings != nullptr ? &settings->typeData.text : nullptr;
    if (text != nullptr && loadFont(text->font_name, text->font_variant)) {
        return;
    }
    // Without a record nothing is written back: the chain runs again on the next load.
    for (const char* name : {"Helvetica", "Arial"}) {
        if (loadFont(name, 0)) {
            return;
        }
    }
    useBuiltInFont(text);
}

// Defined here because State is a complete type only in this file, which destroying it requires.
Text::~Text() = default;

// An entity without an id is labelled by its text. The pointer refers to a string that doUpdate
// rewrites, so don't keep it across updates.
const char* Text::getTypeName() {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr || !settings->id.empty()) {
        return "Text";
    }
    return state_->displayName.c_str();
}

const char* Text::getIcon() { return kTextIcon; }

// Switches to the embedded face and records it if settings are given. It does not set dirty; a
// caller that runs after the first layout has to.
void Text::useBuiltInFont(Config::TextSettings* settings) {
    State& s = *state_;
    s.fontBytes = built_in_font_bytes();
    s.face = truetype_init_face(*s.fontBytes, 0);
    s.faceIndex = 0;
    KAVO_ASSERT(s.face != nullptr); // the embedded face is part of the program
    s.faceCount = 1;
    s.fontsRegistered = false;
    if (settings != nullptr) {
        settings->font_name = kBuiltInFontName;
        settings->font_variant = 0;
    }
}

// Returns false only when no listed font has this name, and then nothing has changed. A listed
// file that cannot be parsed still returns true, with the built-in face in use, so the constructor
// tries no further names.
bool Text::loadFont(const std::string& name, i32 variant) {
    State& s = *state_;
    Config::EntitySettings* record = getSettings();
    Config::TextSettings* settings = record != nullptr ? &record->typeData.text : nullptr;
    // The last entry of that name wins, as the list is walked to its end.
    i32 found = -1;
    const std::vector<TextFontEntry>& fonts = *s.fonts;
    for (size_t i = 0; i < fonts.size(); ++i) {
        if (fonts[i].name == name) {
            found = static_cast<i32>(i);
        }
    }
    if (found < 0) {
        return false;
    }
    s.fontsRegistered = false;
    s.selected = found;
    s.fontBytes = shared_font_file(fonts[static_cast<size_t>(found)].path);
    s.faceIndex = variant;
    if (settings != nullptr) {
        settings->font_name = name;
        settings->font_variant = variant;
    }
    s.faceCount = truetype_face_count(*s.fontBytes);
    s.face = truetype_init_face(*s.fontBytes, variant);
    if (s.face == nullptr) {
        // Logged before the switch because name may refer to the settings' own font_name, which
        // useBuiltInFont overwrites.
        KAVO_LOG_WARN("Failed to load font %s (variant %d) - using fallback font", name.c_str(), variant);
        useBuiltInFont(settings);
    }
    return true;
}

void Text::rebuildLayout() {
    State& s = *state_;
    Config::EntitySettings* settings = getSettings();
    s.instances.clear();
    s.width = 0.0f;
    s.height = 0.0f;
    if (!s.fontsRegistered) {
        // Assigning releases the previous glyph font, which is destroyed here if no other entity
        // shows it.
        s.glyphs = shared_glyph_font(s.fontBytes, s.face, s.faceIndex);
        s.fontsRegistered = true;
    }
    GlyphCurveFont& font = s.glyphs->font;
    const std::string text = settings != nullptr ? settings->typeData.text.text : std::string();
    s.layout.prepareText(text.c_str(), font);
    r32 lineGap = 0.0f;
    font.getVerticalMetrics(s.ascent, s.descent, lineGap);
    s.layout.layoutCentered(text.c_str(), font, s.instances, &s.width, &s.height);
    // For empty text the buffer keeps its old contents; doDraw returns on an empty instance list,
    // so they are never shown.
    if (!s.instances.empty()) {
        const i32 bytes = KAVO_CAST(i32, s.instances.size() * sizeof(SlugGlyphData));
        s.glyphBuffer.upload(s.instances.data(), bytes);
    }
}

void Text::doUpdate(UpdateParameters* /*params*/, const Mat4* /*world*/) {
    State& s = *state_;
    Config::EntitySettings* settings = getSettings();
    if (settings != nullptr && settings->id.empty()) {
        const std::string& text = settings->typeData.text.text;
        // Uses the first line only: "Hello\nWorld" gives "Text: Hello". Without a newline, find
        // returns npos and substr takes the whole text.
        s.displayName = "Text: " + text.substr(0, text.find('\n'));
    }
    if (s.dirty) {
        s.dirty = false;
        rebuildLayout();
    }
}

void Text::doDraw(DrawParameters* /*params*/, const Mat4* model, const Mat4* viewProjection) {
    State& s = *state_;
    Config::EntitySettings* settings = getSettings();
    // Nothing is drawn until a layout has produced instances and a valid curve texture. The height
    // test also keeps the division below from dividing by zero.
    if (settings == nullptr || s.instances.empty() || s.glyphs == nullptr ||
        !s.glyphs->font.getCurveTexture().isValid() || s.quad == nullptr ||
        !s.shader.isValid() || s.ascent - s.descent <= 0.0f) {
        return;
    }
    const Config::TextSettings& text = settings->typeData.text;
    // Makes the distance from ascent to descent equal font_size. With ascent 0.9, descent -0.3 and
    // a font_size of 0.12, the line height is 1.2 and the scale 0.1.
    const r32 scale = text.font_size / (s.ascent - s.descent);
    TextDrawCall call;
    // The scale stands rightmost, so it acts on the glyph coordinates before the entity's own
    // transform.
    call.vpModel = mat4_mul(mat4_mul(*viewProjection, *model), Mat4::scale(Vec3{scale, scale, 1.0f}));
    call.color = text.color;
    s.drawCallBuffer.upload(&call, static_cast<i32>(sizeof(call)));
    // The source factor of one takes the shader's colour as already multiplied by its alpha.
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    s.shader.setTexture("curveTexture", s.glyphs->font.getCurveTexture());
    s.shader.setTexture("bandTexture", s.glyphs->font.getBandTexture());
    // Slots 0 and 1 must agree with the bindings the shader declares.
    s.shader.setStorageBuffer(s.glyphBuffer, 0);
    s.shader.setStorageBuffer(s.drawCallBuffer, 1);
    s.quad->drawInstanced(s.shader, KAVO_CAST(i32, s.instances.size()));
    // Blending is switched off again so that it does not carry over to whatever is drawn next.
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
}

// Edits to the text or face set dirty and show after the next update. Colour and font height go
// straight into the settings, which doDraw reads each time.
void Text::doDrawGuiProperties(GuiParameters* /*gui*/) {
    State& s = *state_;
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Config::TextSettings& text = settings->typeData.text;
    if (KavoInputTextMultiline("Text", &text.text)) {
        s.dirty = true;
    }
    KavoColorEdit4("Color##_text", &text.color.x,
                   ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf);
    std::vector<std::string> names;
    names.reserve(s.fonts->size());
    for (const TextFontEntry& font : *s.fonts) {
        names.push_back(font.name);
    }
    // A copy, because loadFont sets the real selection. If one name is listed at 2 and 5, picking
    // 2 ends up selecting 5, as the last match wins.
    i32 chosen = s.selected;
    if (KavoComboStrings("Font", &chosen, names) && chosen >= 0 && chosen < static_cast<i32>(names.size())) {
        if (loadFont(names[static_cast<size_t>(chosen)], 0)) {
            s.dirty = true;
            text.font_variant = 0;
        }
    }
    // Shown only for files holding several faces; the variant runs from 0 to faceCount - 1.
    if (s.faceCount > 1) {
        if (KavoDragInt("Variant", &text.font_variant, 0.01f, 0, s.faceCount - 1, "%d",
                        ImGuiSliderFlags_AlwaysClamp)) {
            // loadFont searches by name, so an empty one is first filled in from the selected
            // entry.
            if (text.font_name.empty() && s.selected >= 0 && s.selected < static_cast<i32>(s.fonts->size())) {
                text.font_name = (*s.fonts)[static_cast<size_t>(s.selected)].name;
            }
            loadFont(text.font_name, text.font_variant);
            s.dirty = true;
        }
    }
    if (ImGui::TreeNode("Advanced")) {
        KavoDragFloat("Font Height", &text.font_size, 0.0005f, 0.0f, 10.0f, "%.4f m",
                      ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_NoRoundToFormat);
        const GlyphCurveFont& font = s.glyphs != nullptr ? s.glyphs->font : no_glyph_font();
        // The count reads 0 until the curve texture has been uploaded.
        const size_t glyphs = font.getCurveTexture().isValid() ? static_cast<size_t>(font.glyphCount()) : 0;
        ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1.0f), "Slug: %zu glyphs, %zu instances", glyphs,
                           s.instances.size());
        ImGui::TreePop();
    }
}

const std::vector<TextFontEntry>& Text::getFontList() const { return *state_->fonts; }
i32 Text::getSelectedFont() const { return state_->selected; }
i32 Text::getFaceCount() const { return state_->faceCount; }
size_t Text::getInstanceCount() const { return state_->instances.size(); }
// In layout units, before doDraw applies the font_size scale; zero for both sides until the first
// layout.
Vec2 Text::getBlockSize() const { return Vec2{state_->width, state_->height}; }
r32 Text::getLineHeight() const { return state_->ascent - state_->descent; }
// The reference is good only while this entity keeps its glyph font; a layout after a font change
// may free it.
const GlyphCurveFont& Text::getGlyphFont() const {
    return state_->glyphs != nullptr ? state_->glyphs->font : no_glyph_font();
}

void register_text_entity_kind() {
    register_entity_kind(Config::EntityType::text, [](SceneHost* host, Config::EntitySettings* settings) {
        return std::make_unique<Text>(host, settings);
    });
}

} // namespace Kavo
