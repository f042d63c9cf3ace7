#pragma once
// ImDrawRenderer: the GL side shared by an owner's ImDraw lists.
//
// Holds the two triangle programs (plain, and with the pixel-id output), the
// three vertex streams and their vertex array, the glyph-curve font with the
// "slug" program and the storage buffers of instanced glyphs, and the
// background capture with its image filter for blurred panels. Lists are
// drawn with ImDraw::render; one renderer serves any number of lists, which
// must be destroyed before it.
//
// Render thread only: construction and every draw need its current GL context.

#include <memory>
#include <vector>

#include "graphics/gl/buffers.h"
#include "graphics/gl/program.h"
#include "graphics/im_draw/im_draw_shader.h"
#include "graphics/slug/slug_font.h"
#include "graphics/slug/slug_glyph_data.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"

namespace Kavo {

class ImageFilter;

// Window and GUI state that the hover queries read; the owner provides it
// (the application window in the program, a fixed state in tests).
class ImDrawInput {
public:
    virtual ~ImDrawInput() = default;
    // Cursor in window pixels, y down.
    virtual Vec2i cursorPosition() const = 0;
    virtual Vec2i windowSize() const = 0;
    virtual bool wasMouseButtonPressed(i32 button) const = 0;
    virtual bool isMouseButtonDown(i32 button) const = 0;
    // Width of the GUI panel that shrinks the view (0 when the view is not shrunk).
    virtual r32 guiPanelOffset() const = 0;
};

class ImDrawFont;

// Fonts of a renderer. Glyph-curve sources in fallback order (copied by the
// font); atlas sources merged into the default bitmap font, the first with
// code points 32..255 and the second with the Hebrew block 0x590..0x5FF (the
// bytes must outlive the renderer).
struct ImDrawRendererFonts {
    std::vector<Slice<const u8>> glyphFontSources;
    std::vector<Slice<const u8>> atlasFontSources;

    // The embedded fonts: glyph curves from DroidSans_Bold.ttf then
    // DroidSansFallback.ttf; the atlas from DroidSans_Bold.ttf and alef_bold.ttf.
    static ImDrawRendererFonts embedded();
};

class ImDrawRenderer {
public:
    static std::unique_ptr<ImDrawRenderer> create(r32 fontSize, const ImDrawRendererFonts& fonts);
    static std::unique_ptr<ImDrawRenderer> create(r32 fontSize) {
        return create(fontSize, ImDrawRendererFonts::embedded());
    }
    ImDrawRenderer(r32 fontSize, const ImDrawRendererFonts& fonts);
    ~ImDrawRenderer();
    ImDrawRenderer(const ImDrawRenderer&) = delete;
    ImDrawRenderer& operator=(const ImDrawRenderer&) = delete;

    // Texture of every new batch and of resetState (the default atlas font's).
    Texture defaultFontTexture() const { return defaultTexture; }
    // The default bitmap font (null when the renderer was given no atlas fonts).
    ImDrawFont* getDefaultFont() const { return defaultFont.get(); }
    // Draws and clears the pending glyph instances with the current GL state.
    void flushGlyphs();

    // Owner-provided state.
    ImDrawInput* input = nullptr;
    bool automaticVideoPacking = false; // project setting "automatic_video_packing"

    // GL resources (read by ImDraw::render).
    r32 fontSize = 0.0f;
    Shd vertexShader{ShdType::Vertex};
    Shd fragmentShader{ShdType::Fragment};
    Shd vpFragmentShader{ShdType::Fragment};
    Prg program{true};
    Prg vpProgram{true};
    ImDrawUniforms uniforms;
    ImDrawUniforms vpUniforms;
    Vbo positionBuffer;
    Vbo uvBuffer;
    Vbo colorBuffer;
    Vao vertexArray;
    i32 uploadedVertexCount = 0;
    std::unique_ptr<ImDrawFont> defaultFont;
    Texture defaultTexture;
    std::unique_ptr<GlyphCurveFont> glyphFont;
    Shd glyphVertexShader{ShdType::Vertex};
    Shd glyphFragmentShader{ShdType::Fragment};
    Prg glyphProgram{false};
    bool glyphProgramValid = false;
    i32 glyphCurveTextureLocation = -1;
    i32 glyphBandTextureLocation = -1;
    Vbo quadPositions;
    Vbo quadUvs;
    Vao quadArray;
    Ssbo glyphBuffer;
    Ssbo drawCallBuffer;
    std::vector<SlugGlyphData> pendingGlyphs;
    std::vector<SlugDrawCall> pendingDrawCalls;
    r32 glyphAscent = 0.0f;
    r32 glyphDescent = 0.0f;
    r32 glyphLineGap = 0.0f;
    const void* lastUploaded = nullptr;
    Texture backgroundTexture;
    u32 backgroundFramebuffer = 0;
    std::unique_ptr<ImageFilter> imageFilter;
};

// Embedded GLSL by file name ("im_draw.vert"); a missing source ends the
// process with a message naming it (the library cannot work without it).
const char* im_draw_shader_source(const char* name);

// Compiles one stage from "#version 450" + defineLines + source; on failure
// prints the numbered source and the info log and returns false.
bool im_draw_compile_shader(Shd& shader, const char* name, const std::string& source);
// The full source text with "#version 450" and the define lines in front.
std::string im_draw_versioned_source(const std::string& source,
                                     const std::vector<std::string>& defineLines = {});

} // namespace Kavo
