// ImDrawRenderer construction, glyph flush and custom ImDraw shaders.

#include "graphics/im_draw/im_draw_renderer.h"

#include <cstdio>
#include <string>

#include "graphics/gl/gl_api.h"
#include "graphics/gl/tex.h"
#include "graphics/im_draw/im_draw_font.h"
#include "graphics/im_draw/image_filter.h"
#include "utils/checked_cast.h"
#include "resources/resources.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

// Sets up the GL programs, fonts, vertex arrays and glyph data that ImDraw::render draws with, and
// builds custom shaders from a template. Shader sources are found by name, given a version line
// and compiled through one helper that logs the numbered source on failure. A compile failure in
// the renderer's own shaders ends the program, whereas a custom shader that fails comes back as an
// empty handle. During rendering, glyphs and their draw-call records pile up in two lists that
// flushGlyphs uploads, draws and clears together.
const char* im_draw_shader_source(const char* name) {
    const ShaderSource found = get_shader_source(name);
    if (!found.source) {
        const std::string message = std::string("Missing embedded shader source ") + name;
        dump_core_and_abort(message.c_str());
    }
    return found.source;
}

// Order matters for the atlas sources: the constructor gives the first one the Latin range and
// each later one the Hebrew range.
ImDrawRendererFonts ImDrawRendererFonts::embedded() {
    ImDrawRendererFonts fonts;
    fonts.glyphFontSources.push_back(get_resource("DroidSans_Bold.ttf"));
    fonts.glyphFontSources.push_back(get_resource("DroidSansFallback.ttf"));
    fonts.atlasFontSources.push_back(get_resource("DroidSans_Bold.ttf"));
    fonts.atlasFontSources.push_back(get_resource("alef_bold.ttf"));
    return fonts;
}

// GLSL wants the version directive ahead of all other code, so the defines follow it and a source
// must not bring its own version line.
std::string im_draw_versioned_source(const std::string& source, const std::vector<std::string>& defineLines) {
    std::string text = "#version 450\n";
    for (const std::string& line : defineLines) {
        text += line;
        text += '\n';
    }
    text += source;
    return text;
}

static void print_numbered_source(const char* name, const std::string& source) {
    std::string numbered;
    i32 line = 1;
    size_t start = 0;
    while (start <= source.size()) {
        const size_t end = source.find('\n', start);
        const std::string text =
            source.substr(start, end == std::string::npos ? std::string::npos : end - start);
        char prefix[16];
        std::snprintf(prefix, sizeof(prefix), "%4d: ", line++);
        numbered += prefix;
        numbered += text;
        numbered += '\n';
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    KAVO_LOG_ERROR("%s\n%s", name, numbered.c_str());
}

// The numbered text is the one handed to the compiler, version line and defines included, so its
// line numbers fit the compiler's messages.
bool im_draw_compile_shader(Shd& shader, const char* name, const std::string& source) {
    shader.setSource(source);
    if (shader.compile()) {
        return true;
    }
    print_numbered_source(name, source);
    shader.printError(name);
    return false;
}

static void compile_or_exit(Shd& shader, const char* name) {
    const char* source = im_draw_shader_source(name);
    KAVO_ASSERT(source != nullptr);
    if (!im_draw_compile_shader(shader, name, im_draw_versioned_source(source))) {
        clean_exit("ImDraw fragment shader compilation failed", 1);
    }
}

// With pixelId false the pixel-id fields keep their defaults. The back texture and time fields are
// not filled in either case; render sets them only for custom shaders.
static ImDrawUniforms lookup_uniforms(const Prg& program, bool pixelId) {
    ImDrawUniforms u;
    u.vp = program.getLocation("vp");
    u.m = program.getLocation("m");
    u.tex = program.getLocation("tex");
    u.use_tex = program.getLocation("use_tex");
    u.tint = program.getLocation("tint");
    if (pixelId) {
        u.remote_zirodava_vp_id = program.getLocation("remote_zirodava_vp_id");
        u.remote_zirodava_id = program.getLocation("remote_zirodava_id");
        u.video_placement_tex = program.getLocation("video_placement_tex");
        u.use_video_placement_tex = program.getLocation("use_video_placement_tex");
    }
    return u;
}

std::unique_ptr<ImDrawRenderer> ImDrawRenderer::create(r32 size, const ImDrawRendererFonts& fonts) {
    return std::make_unique<ImDrawRenderer>(size, fonts);
}

// Needs a current GL context, since shaders, textures and buffers are created on the way.
ImDrawRenderer::ImDrawRenderer(r32 size, const ImDrawRendererFonts& fonts)
    : fontSize(size), glyphFont(std::make_unique<GlyphCurveFont>()), imageFilter(ImageFilter::create()) {
    compile_or_exit(vertexShader, "im_draw.vert");
    compile_or_exit(fragmentShader, "im_draw.frag");
    program.attach(vertexShader);
    program.attach(fragmentShader);
    if (!program.link()) {
        program.printError();
        KAVO_ASSERT(false);
    }
    uniforms = lookup_uniforms(program, false);

    compile_or_exit(vpFragmentShader, "im_draw_vp.frag");
    // The vertex shader is compiled once and attached to both programs, so a change to it affects
    // both.
    vpProgram.attach(vertexShader);
    vpProgram.attach(vpFragmentShader);
    if (!vpProgram.link()) {
        print_numbered_source("im_draw_vp.frag",
                              im_draw_versioned_source(im_draw_shader_source("im_draw_vp.frag")));
        vpProgram.printError();
        clean_exit("Shader linking failed", 1);
    }
    vpUniforms = lookup_uniforms(vpProgram, true);

    if (!fonts.atlasFontSources.empty()) {
        static const u32 latin[2] = {32, 255};
        static const u32 hebrew[2] = {0x590, 0x5FF};
        std::vector<Slice<const u32>> ranges;
        for (size_t i = 0; i < fonts.atlasFontSources.size(); ++i) {
            // The first font covers 32 to 255 and each later font 0x590 to 0x5FF. A third font
            // would add only those Hebrew code points that the second lacks.
            ranges.push_back(i == 0 ? Slice<const u32>{latin, 2} : Slice<const u32>{hebrew, 2});
        }
        defaultFont = createFromMultipleTtf(
            {fonts.atlasFontSources.data(), static_cast<i32>(fonts.atlasFontSources.size())},
            {ranges.data(), static_cast<i32>(ranges.size())}, fontSize);
        // A failed atlas does not stop construction: defaultFont stays null and defaultTexture is
        // left as it was.
        if (defaultFont) {
            defaultTexture = defaultFont->texture;
        }
    }

    for (const Slice<const u8>& source : fonts.glyphFontSources) {
        glyphFont->addFontSource(source);
    }
    std::vector<u32> latin;
    for (u32 cp = 32; cp <= 255; ++cp) {
        latin.push_back(cp);
    }
    // The replacement glyph lies outside 32 to 255, so it has to be asked for by itself.
    latin.push_back(GlyphCurveFont::kReplacementCodePoint);
    // The sources must be added before glyphs are requested, and the upload comes after the
    // request so that the textures hold this first set.
    glyphFont->ensureGlyphs(latin.data(), static_cast<i32>(latin.size()));
    glyphFont->uploadToGPU();
    glyphFont->getVerticalMetrics(glyphAscent, glyphDescent, glyphLineGap);

    compile_or_exit(glyphVertexShader, "slug.vert");
    compile_or_exit(glyphFragmentShader, "slug.frag");
    glyphProgram.attach(glyphVertexShader);
    glyphProgram.attach(glyphFragmentShader);
    if (!glyphProgram.link()) {
        glyphProgram.printError();
        clean_exit("Shader linking failed", 1);
    }
    // render queues glyph batches only while this is true.
    glyphProgramValid = true;
    glyphCurveTextureLocation = glyphProgram.getLocation("curveTexture");
    glyphBandTextureLocation = glyphProgram.getLocation("bandTexture");

    // One glyph quad: a 4-vertex strip, positions -1..1 and texture coordinates 0..1.
    const r32 quad[12] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    const r32 quadUv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    quadPositions.uploadStatic(quad, 12);
    quadUvs.uploadStatic(quadUv, 8);
    // The strides are in bytes: 12 for three floats of position, 8 for two of texture coordinate.
    quadArray.setAttribute(quadPositions, 0, 3, 0, 12);
    quadArray.setAttribute(quadUvs, 1, 2, 0, 8);

    // Slots 0, 1 and 2 are position, texture coordinate and colour, tightly packed as the list's
    // three arrays are. A changed element type there needs new strides here and new counts in
    // upload_vertices.
    vertexArray.setAttribute(positionBuffer, 0, 3, 0, 12);
    vertexArray.setAttribute(uvBuffer, 1, 2, 0, 8);
    vertexArray.setAttribute(colorBuffer, 2, 4, 0, 16);
    // No vertices are uploaded yet, so the first list that has some differs in count and takes the
    // uploadDynamic path.
    uploadedVertexCount = 0;
}

ImDrawRenderer::~ImDrawRenderer() {
    imageFilter.reset();
    // The framebuffer is made only when a list first captures its background, so it may still be 0
    // here.
    if (backgroundFramebuffer != 0) {
        glDeleteFramebuffers(1, &backgroundFramebuffer);
    }
}

// Draws all queued glyphs in one instanced call, whatever label they came from: labels of 5 and 7
// glyphs make 12 instances and 2 draw-call records. It leaves neither its program nor its vertex
// array bound, so render has to bind its own afterwards.
void ImDrawRenderer::flushGlyphs() {
    // Draw-call records without glyphs stay queued on this path. Later indices are taken from the
    // list's size and count them, so they still match.
    if (pendingGlyphs.empty()) {
        return;
    }
    const i32 glyphBytes = KAVO_CAST(i32, pendingGlyphs.size() * sizeof(SlugGlyphData));
    const i32 callBytes = KAVO_CAST(i32, pendingDrawCalls.size() * sizeof(SlugDrawCall));
    glyphBuffer.upload(pendingGlyphs.data(), glyphBytes);
    drawCallBuffer.upload(pendingDrawCalls.data(), callBytes);
    const i32 instances = KAVO_CAST(i32, pendingGlyphs.size());

    Texture curves = glyphFont->getCurveTexture();
    Texture bands = glyphFont->getBandTexture();
    const i32 curveUnit = take_texture_unit();
    const i32 bandUnit = take_texture_unit();
    curves.bind(curveUnit);
    bands.bind(bandUnit);
    glyphProgram.use();
    Prg::setUniform(glyphCurveTextureLocation, curveUnit);
    Prg::setUniform(glyphBandTextureLocation, bandUnit);
    // Binding 0 holds the glyphs and binding 1 the draw-call records that their packed indices
    // point to.
    glyphBuffer.bindBase(0);
    drawCallBuffer.bindBase(1);
    quadArray.bind();
    Vao::drawTriangleStripInstanced(4, instances);
    quadArray.unbind();
    glyphProgram.unuse();
    give_back_texture_unit();
    give_back_texture_unit();
    // Both lists go together, because a glyph's index has meaning only with the records it was
    // queued with.
    pendingGlyphs.clear();
    pendingDrawCalls.clear();
}

// --- Custom shaders ---

struct ImDrawShader::Impl {
    Shd vertex{ShdType::Vertex};
    Shd fragment{ShdType::Fragment};
    Prg program{false};
    ImDrawUniforms uniforms;
};

// Reads impl unchecked, so a caller must test valid() first, as render does. The same goes for
// uniforms().
u32 ImDrawShader::program() const {
    return impl->program.name();
}
const ImDrawUniforms& ImDrawShader::uniforms() const {
    return impl->uniforms;
}

// Puts the caller's code into the fragment template and links it with the template's vertex
// shader. Each compile or link failure is logged and returns an empty handle, for which render
// falls back to the built-in program.
ImDrawShader ImDrawShader::create(const char* code) {
    auto impl = std::make_shared<Impl>();
    const char* vs = im_draw_shader_source("im_draw_template.vert");
    const char* fs = im_draw_shader_source("im_draw_template.frag");
    KAVO_ASSERT(vs && fs);
    if (!im_draw_compile_shader(impl->vertex, "im_draw_template.vert", im_draw_versioned_source(vs))) {
        return {};
    }
    std::string fragment = fs;
    const size_t marker = fragment.find("%CODE%");
    if (marker != std::string::npos) {
        // 6 is the length of the marker. Only its first occurrence is replaced, and null code
        // leaves the place empty.
        fragment.replace(marker, 6, code ? code : "");
    }
    if (!im_draw_compile_shader(impl->fragment, "im_draw_template.frag",
                                im_draw_versioned_source(fragment))) {
        return {};
    }
    impl->program.attach(impl->vertex);
    impl->program.attach(impl->fragment);
    if (!impl->program.link()) {
        impl->program.printError();
        return {};
    }
    // Pixel-id locations are not needed here, since render draws such batches with vpProgram.
    ImDrawUniforms& u = impl->uniforms;
    u.vp = impl->program.getLocation("vp");
    u.m = impl->program.getLocation("m");
    u.tex = impl->program.getLocation("tex");
    u.use_tex = impl->program.getLocation("use_tex");
    u.back_tex = impl->program.getLocation("back_tex");
    u.use_back_tex = impl->program.getLocation("use_back_tex");
    u.tint = impl->program.getLocation("tint");
    u.time = impl->program.getLocation("time");
    ImDrawShader shader;
    // The handle is filled only after linking and look-up, so a non-empty one always has a linked
    // program.
    shader.impl = std::move(impl);
    return shader;
}

} // namespace Kavo
