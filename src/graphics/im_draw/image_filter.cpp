// Image filter passes on the GPU.

#include "graphics/im_draw/image_filter.h"

#include <string>

#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/gl/tex.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

// Runs full-screen passes that read textures and render into one framebuffer whose colour
// attachment changes from pass to pass. A Program pairs linked shaders with a queue of uniform
// values; callers fill the queue and pass uploads it, draws the quad and empties it. apply sizes
// the textures to the input, binds the framebuffer, blurs through workA and workB if the type
// needs it, and finishes with the pass that writes output. Programs are compiled on first use and
// then kept. pass relies on the framebuffer binding and viewport that apply sets, so it is not
// usable by itself.
struct ImageFilter::Program {
    Shd vertex{ShdType::Vertex};
    Shd fragment{ShdType::Fragment};
    Prg program{false};
    // Textures bound for the next pass, by uniform name.
    std::vector<std::pair<std::string, Texture>> textures;
    std::vector<std::pair<std::string, r32>> floats;
    std::vector<std::pair<std::string, Vec2>> vec2s;

    // The setters only append. Since pass clears the lists, every pass needs its full set of
    // values queued again.
    void setTexture(const char* name, const Texture& texture) { textures.emplace_back(name, texture); }
    void setFloat(const char* name, r32 value) { floats.emplace_back(name, value); }
    void setVec2(const char* name, Vec2 value) { vec2s.emplace_back(name, value); }
};

// Both stages are compiled with the same defines. A compile or link failure ends the program, so
// callers do not check for a failed build.
static std::unique_ptr<ImageFilter::Program> build_program(const char* fragmentName,
                                                           const std::vector<std::string>& defines) {
    auto p = std::make_unique<ImageFilter::Program>();
    const char* vs = im_draw_shader_source("filter.vert");
    const char* fs = im_draw_shader_source(fragmentName);
    KAVO_ASSERT(vs && fs);
    if (!im_draw_compile_shader(p->vertex, "filter.vert", im_draw_versioned_source(vs, defines)) ||
        !im_draw_compile_shader(p->fragment, fragmentName, im_draw_versioned_source(fs, defines))) {
        clean_exit("Shader compilation failed", 1);
    }
    p->program.attach(p->vertex);
    p->program.attach(p->fragment);
    if (!p->program.link()) {
        p->program.printError();
        clean_exit("Shader linking failed", 1);
    }
    return p;
}

std::unique_ptr<ImageFilter> ImageFilter::create() {
    return std::make_unique<ImageFilter>();
}

// Clamping to the edge makes samples beyond the border repeat the border pixel instead of wrapping
// to the opposite side.
static Texture make_work_texture(Vec2i size, TextureFilter filter) {
    return Texture::create(size, TextureKind::Tex2d, TextureFormat::RGB, filter, TextureWrap::ClampToEdge);
}

ImageFilter::ImageFilter() {
    // Created through direct state access, so the object exists at once and can take attachments
    // without being bound first.
    glCreateFramebuffers(1, &framebuffer);
    if (framebuffer == 0) {
        dump_core_and_abort("Unable to generate frame buffer object");
    }
    // Full-screen quad as a 4-vertex strip: positions -1..1, texture coordinates 0..1.
    const r32 positions[12] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    const r32 uvs[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    quadPositions.uploadStatic(positions, 12);
    quadUvs.uploadStatic(uvs, 8);
    quad.setAttribute(quadPositions, 0, 3, 0, 12);
    quad.setAttribute(quadUvs, 1, 2, 0, 8);

    // The programs are built by the first pass that uses them: every image
    // transfer and overlay renderer owns a filter, most never filter, and six
    // compiles and links on the software renderer are a noticeable part of a
    // program's start.

    const Vec2i one{1, 1};
    // One-pixel placeholders keep the textures present before the first apply, which replaces them
    // when the input has another size.
    workA = make_work_texture(one, TextureFilter::Nearest);
    workB = make_work_texture(one, TextureFilter::Nearest);
    previousBlur = make_work_texture(one, TextureFilter::Nearest);
    output = make_work_texture(one, TextureFilter::Nearest);
}

ImageFilter::~ImageFilter() {
    if (framebuffer != 0) {
        glDeleteFramebuffers(1, &framebuffer);
    }
}

// fragmentName matters only while the slot is empty, so a slot must always be used with the same
// shader name.
ImageFilter::Program& ImageFilter::builtProgram(std::unique_ptr<Program>& slot, const char* fragmentName) {
    if (slot == nullptr) {
        slot = build_program(fragmentName, {});
    }
    return *slot;
}

// The kernel is compiled into the shader through its defines, so each kernel needs its own
// program. Returning to an earlier kernel finds it in the map and compiles nothing.
ImageFilter::Program& ImageFilter::blurProgram(i32 kernel) {
    auto found = blurPrograms.find(kernel);
    if (found == blurPrograms.end()) {
        found =
            blurPrograms.emplace(kernel, build_program("filter_blur.frag", image_filter_kernel_lines(kernel)))
                .first;
    }
    return *found->second;
}

void ImageFilter::pass(Program& p, const Texture& target) {
    Texture t = target;
    // Selects the render target for this draw. The target must not be among the queued textures,
    // because reading a texture while rendering to it is undefined in OpenGL.
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, t.getGlName(), 0);
    p.program.use();
    i32 units = 0;
    for (auto& [name, texture] : p.textures) {
        // Units are taken one per texture and counted, so that exactly as many are given back
        // after the draw.
        const i32 unit = take_texture_unit();
        ++units;
        texture.bind(unit);
        Prg::setUniform(p.program.getLocation(name), unit);
    }
    for (auto& [name, value] : p.floats) {
        Prg::setUniform(p.program.getLocation(name), value);
    }
    for (auto& [name, value] : p.vec2s) {
        Prg::setUniform(p.program.getLocation(name), value);
    }
    quad.bind();
    Vao::drawTriangleStrip(4);
    quad.unbind();
    p.program.unuse();
    for (i32 i = 0; i < units; ++i) {
        give_back_texture_unit();
    }
    // Leftover entries would be bound and uploaded again in the program's next pass.
    p.textures.clear();
    p.floats.clear();
    p.vec2s.clear();
}

void ImageFilter::apply(const ImageFilterSettings& settings, Texture input) {
    // An invalid or empty input leaves the previous output in place.
    if (!input.isValid()) {
        return;
    }
    const Vec2i size = input.getSize();
    if (size.x < 1 || size.y < 1) {
        return;
    }
    // Size alone decides whether the textures are made anew. A resize also replaces previousBlur,
    // so the motion blur history does not carry over.
    if (!output.isValid() || output.getWidth() != size.x || output.getHeight() != size.y) {
        workA = make_work_texture(size, TextureFilter::Nearest);
        workB = make_work_texture(size, TextureFilter::Nearest);
        previousBlur = make_work_texture(size, TextureFilter::Nearest);
        output = make_work_texture(size, input.getFilter());
    }
    if (settings.blur_kernel != currentKernel) {
        currentKernel = settings.blur_kernel;
    }

    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, output.getGlName(), 0);
    gl_set_viewport_size(size);
    GLint previous = 0;
    // The caller's draw framebuffer is remembered here and bound again after the last pass.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);

    const Vec2 vertical{0.0f, 1.0f};
    const Vec2 horizontal{1.0f, 0.0f};
    const auto type = static_cast<ImageFilterType>(settings.filter_type);
    const bool blurs = type == ImageFilterType::Sharpen || type == ImageFilterType::BlurWithEdges ||
                       type == ImageFilterType::Blur || type == ImageFilterType::MotionBlur;
    if (blurs) {
        Program& blur = blurProgram(currentKernel);
        // Each round blurs vertically into workA, then horizontally into workB, and the next round
        // reads workB. Two passes run input, A, B, A, B. passes must be at least 1, otherwise
        // nothing is written here.
        for (i32 i = 0; i < settings.passes; ++i) {
            blur.setTexture("tex", i == 0 ? input : workB);
            blur.setVec2("direction", vertical);
            pass(blur, workA);
            blur.setTexture("tex", workA);
            blur.setVec2("direction", horizontal);
            // Plain Blur has no final combining pass, so its last horizontal pass goes straight to
            // output. The other types need the finished blur in workB.
            const bool last = i == settings.passes - 1 && type == ImageFilterType::Blur;
            pass(blur, last ? output : workB);
        }
    }
    switch (type) {
    case ImageFilterType::Sharpen: {
        // Combines the blurred workB with the untouched input, which is why the loop above must
        // run first.
        Program& p = builtProgram(sharpen, "filter_sharpen.frag");
        p.setTexture("blur_tex", workB);
        p.setTexture("src_tex", input);
        p.setFloat("amount", settings.sharpen_amount);
        pass(p, output);
        break;
    }
    case ImageFilterType::BlurWithEdges: {
        Program& p = builtProgram(edgeSharp, "filter_edge_sharp.frag");
        p.setTexture("blur_tex", workB);
        p.setTexture("src_tex", input);
        p.setFloat("amount", settings.sharpen_amount);
        p.setFloat("cutoff", settings.edge_cutoff);
        pass(p, output);
        break;
    }
    // The loop above has already written output.
    case ImageFilterType::Blur:
        break;
    case ImageFilterType::Bilateral:
    case ImageFilterType::Mean: {
        // These two types skip the shared blur loop and run their own shader in both directions.
        // The median slot holds the program for Mean.
        Program& p = type == ImageFilterType::Bilateral ? builtProgram(bilateral, "filter_bilateral.frag")
                                                        : builtProgram(median, "filter_mean.frag");
        for (i32 i = 0; i < settings.passes; ++i) {
            p.setTexture("tex", i == 0 ? input : workB);
            p.setVec2("direction", vertical);
            pass(p, workA);
            p.setTexture("tex", workA);
            p.setVec2("direction", horizontal);
            // Same alternation as in the blur loop, with the last round ending in output.
            pass(p, i == settings.passes - 1 ? output : workB);
        }
        break;
    }
    case ImageFilterType::MotionBlur: {
        Program& p = builtProgram(motionBlur, "filter_motion_blur.frag");
        p.setTexture("tex", input);
        p.setTexture("blur_tex", workB);
        p.setTexture("old_blur_tex", previousBlur);
        p.setFloat("sharpen_amount", settings.sharpen_amount);
        pass(p, output);
        // Copied after the pass, so old_blur_tex still held the blur of the preceding motion blur
        // call; copying earlier would make both blur inputs equal.
        previousBlur.copyFrom(workB);
        break;
    }
    default:
        break;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
    // The passes render into mip level 0 only, so the smaller levels have to be rebuilt from it.
    if (output.getFilter() == TextureFilter::LinearMipmap) {
        output.generateMipmaps();
    }
}

} // namespace Kavo
