/*
 * Draws clipped triangle meshes with OpenGL, using functions looked up by name through the host's
 * loader. The loaded table also holds the version and extension texts, from which the painter
 * picks its shader dialect, sRGB textures and vertex arrays. Creation compiles one program and
 * makes the buffers; after that, textures are uploaded under ids and paint draws meshes that refer
 * to those ids. A mesh whose texture was not uploaded is skipped, so uploads come first. The GL
 * calls need the context to be current, and destroy must run before the painter is released.
 */
#include "kavo_plugin_sdk/gl_painter.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"

namespace kavo_sdk {

// The one list of GL functions in use. It is expanded once to declare the members of GlFunctions
// and once to load them, so a new function needs just one more line here.
#define KAVO_GL_FUNCTIONS(X)                                                                              \
    X(PFNGLGETERRORPROC, glGetError)                                                                      \
    X(PFNGLGETSTRINGPROC, glGetString)                                                                    \
    X(PFNGLGETSTRINGIPROC, glGetStringi)                                                                  \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                                                \
    X(PFNGLENABLEPROC, glEnable)                                                                          \
    X(PFNGLDISABLEPROC, glDisable)                                                                        \
    X(PFNGLCOLORMASKPROC, glColorMask)                                                                    \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                            \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                                    \
    X(PFNGLVIEWPORTPROC, glViewport)                                                                      \
    X(PFNGLSCISSORPROC, glScissor)                                                                        \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                              \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                              \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                            \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                                \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                      \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                              \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                            \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                              \
    X(PFNGLDETACHSHADERPROC, glDetachShader)                                                              \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                                \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                              \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                                    \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                            \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                                  \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                                  \
    X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation)                                                    \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                                                    \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                                    \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                                  \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                            \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                                  \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                                  \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                        \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                        \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                                \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                        \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray)                                      \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                                                                \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                                          \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                                                                \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                            \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                                            \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                                                \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                                                  \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                                                            \
    X(PFNGLDRAWELEMENTSPROC, glDrawElements)

// Each entry checks itself: a function the loader did not give fails when used.
template <typename Fn> struct GlEntry {
    Fn fn = nullptr;
    const char* name = "";
    // Arguments are passed on by value and the result is returned as is, so a member is called
    // just like the GL function it is named after.
    template <typename... Args> auto operator()(Args... args) const {
        if (fn == nullptr) {
            fatal(std::string("The host's GL loader does not provide ") + name);
        }
        return fn(args...);
    }
};

// Shared by the painter through a shared_ptr. The two text members are filled once at load time
// and describe the context that was current then.
struct GlFunctions {
#define KAVO_GL_MEMBER(type, name) GlEntry<type> name;
    KAVO_GL_FUNCTIONS(KAVO_GL_MEMBER)
#undef KAVO_GL_MEMBER
    std::string version;
    std::vector<std::string> extensions;
};

namespace {

constexpr const char* kPainterTag = "kavo_plugin_sdk::kavo_plugin_gui::painter";

// glGetString returns null on an error, which becomes an empty text here. A missing glGetString
// itself ends in fatal.
std::string gl_text(GlFunctions& gl, GLenum name) {
    const auto* text = reinterpret_cast<const char*>(gl.glGetString(name));
    return text != nullptr ? text : "";
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        // The separator goes in only once something is in the text, so "A" and "B" give "A B" with
        // no space at either end.
        out += (out.empty() ? "" : " ") + n;
    }
    return out;
}

// Compares whole names. Two spellings are taken because the same extension may be listed with or
// without its GL_ prefix.
bool has_extension(const std::vector<std::string>& extensions, const char* a, const char* b) {
    return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& e) { return e == a || e == b; });
}

// Follows a header that sets the #version line and NEW_SHADER_INTERFACE. Positions are in points
// from the top left, while clip space runs from -1 to 1 with y upwards, hence the flipped y: on an
// 800 by 600 screen, (400, 0) becomes (0, 1), the middle of the top edge. Colors arrive as 0 to
// 255 and are scaled here, because the attribute is not normalized.
const char* const kPainterVertexBody = R"(
#if NEW_SHADER_INTERFACE
#define I in
#define O out
#else
#define I attribute
#define O varying
#endif
#ifdef GL_ES
precision mediump float;
#endif
uniform vec2 u_screen_size;
I vec2 a_pos;
I vec4 a_srgba;
I vec2 a_tc;
O vec4 v_rgba_in_gamma;
O vec2 v_tc;
void main() {
    gl_Position = vec4(2.0 * a_pos.x / u_screen_size.x - 1.0, 1.0 - 2.0 * a_pos.y / u_screen_size.y, 0.0, 1.0);
    v_rgba_in_gamma = a_srgba / 255.0;
    v_tc = a_tc;
}
)";

// With SRGB_TEXTURES set, GL decodes texels to linear when sampling, so they are encoded back to
// gamma before being multiplied with the vertex color, which is in gamma too. Without it the
// stored bytes are already gamma values and are used directly. The alpha is not converted in
// either case.
const char* const kPainterFragmentBody = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D u_sampler;
#if NEW_SHADER_INTERFACE
in vec4 v_rgba_in_gamma;
in vec2 v_tc;
out vec4 f_color;
#define TEXEL texture
#define OUT_COLOR f_color
#else
varying vec4 v_rgba_in_gamma;
varying vec2 v_tc;
#define TEXEL texture2D
#define OUT_COLOR gl_FragColor
#endif
vec3 gamma_from_linear(vec3 c) {
    vec3 low = c * 12.92;
    vec3 high = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return vec3(c.r < 0.0031308 ? low.r : high.r, c.g < 0.0031308 ? low.g : high.g,
                c.b < 0.0031308 ? low.b : high.b);
}
void main() {
    vec4 texel = TEXEL(u_sampler, v_tc);
#if SRGB_TEXTURES
    // White (the solid fills and most glyph texels) maps to itself: skip the powers.
    if (texel.r < 1.0 || texel.g < 1.0 || texel.b < 1.0) {
        texel = vec4(gamma_from_linear(texel.rgb), texel.a);
    }
#endif
    OUT_COLOR = v_rgba_in_gamma * texel;
}
)";

// Compiles one shader; the info log on failure.
std::optional<std::string> compile(GlFunctions& gl, GLuint shader, const std::string& text) {
    const char* source = text.c_str();
    // A null length array tells GL that the source ends at its null byte, which c_str()
    // guarantees.
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) {
        return std::nullopt;
    }
    GLint length = 0;
    gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminating null and can be 0 when there is no log; at least
    // one byte is kept so the result is a valid text even then.
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    gl.glGetShaderInfoLog(shader, length, nullptr, log.data());
    return log;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t round_half_away(float v) {
    return static_cast<int32_t>(std::lround(v));
}

} // namespace

// Must run with the context current, since it already queries it. Missing functions do not fail
// the load: each entry stays null and ends in fatal at its first use, and the queries below are
// skipped if their functions are absent.
std::shared_ptr<GlFunctions> load_gl_functions(GlLoader loader) {
    auto gl = std::make_shared<GlFunctions>();
// The name is stored even when the lookup gives null, so that the fatal message can say which
// function was missing.
#define KAVO_GL_LOAD(type, fn_name)                                                                       \
    gl->fn_name.name = #fn_name;                                                                          \
    gl->fn_name.fn = loader != nullptr ? reinterpret_cast<type>(loader(#fn_name)) : nullptr;
    KAVO_GL_FUNCTIONS(KAVO_GL_LOAD)
#undef KAVO_GL_LOAD
    if (gl->glGetString.fn != nullptr) {
        gl->version = gl_text(*gl, GL_VERSION);
    }
    // The host context is core: extension names come one by one.
    if (gl->glGetIntegerv.fn != nullptr && gl->glGetStringi.fn != nullptr) {
        // Starts at 0 because a context that does not know this query leaves the variable
        // untouched; the list then stays empty.
        GLint count = 0;
        gl->glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i) {
            const auto* name = reinterpret_cast<const char*>(gl->glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
            if (name != nullptr) {
                gl->extensions.emplace_back(name);
            }
        }
    }
    return gl;
}

// The text ends with a line break, as #version must stand on a line of its own at the top of the
// source. The return after the switch covers a value outside the enum.
const char* shader_version_line(ShaderVersion version) {
    switch (version) {
    case ShaderVersion::Gl120:
        return "#version 120\n";
    case ShaderVersion::Gl140:
        return "#version 140\n";
    case ShaderVersion::Es100:
        return "#version 100\n";
    case ShaderVersion::Es300:
        return "#version 300 es\n";
    }
    return "#version 140\n";
}

// True for the dialects with in, out and texture(); the other two use attribute, varying and
// texture2D.
static bool new_shader_interface(ShaderVersion v) {
    return v == ShaderVersion::Gl140 || v == ShaderVersion::Es300;
}

// Reads the first number in the GLSL version text, and takes it as an ES version if " ES " stands
// before it. "OpenGL ES GLSL ES 3.00" gives the parts 3 and 0 and so Es300; "4.60" gives Gl140;
// "1.30" gives Gl120, as its minor part is below 40. A text with no digit, or with no dot in its
// number, gives nothing.
std::optional<ShaderVersion> detect_shader_version(const std::string& text) {
    const size_t digit = text.find_first_of("0123456789");
    if (digit == std::string::npos) {
        return std::nullopt;
    }
    const bool es = text.substr(0, digit).find(" ES ") != std::string::npos;
    // With no space after the number, find gives npos and the count is huge, which substr cuts at
    // the end of the text.
    const std::string number = text.substr(digit, text.find(' ', digit) - digit);
    std::vector<int> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = number.find('.', start);
        const std::string part = number.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        int value = 0;
        // Three digits at most keep std::stoi from throwing on a value out of range.
        bool ok = !part.empty() && part.size() <= 3 &&
                  std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (ok) {
            value = std::stoi(part);
            ok = value <= 255;
        }
        // An unreadable part counts as 0 instead of being dropped, so the parts after it keep
        // their place: "3.x" reads as 3 and 0.
        parts.push_back(ok ? value : 0);
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    if (parts.size() < 2) {
        return std::nullopt;
    }
    const int major = parts[0], minor = parts[1];
    if (es) {
        return major >= 3 ? ShaderVersion::Es300 : ShaderVersion::Es100;
    }
    return major > 1 || (major == 1 && minor >= 40) ? ShaderVersion::Gl140 : ShaderVersion::Gl120;
}

// Decides from the version text whether vertex arrays can be used. Old versions need a matching
// extension; newer ones, and texts that fit no pattern, count as supported.
bool vertex_arrays_supported(const std::string& glVersion, const std::vector<std::string>& extensions) {
    // WebGL is tested first because its version text can also name an OpenGL ES version in
    // brackets, which would otherwise match the ES test further down.
    const size_t webgl = glVersion.rfind("WebGL ");
    if (webgl != std::string::npos) {
        if (glVersion.substr(webgl).find("1.0") == std::string::npos) {
            return true;
        }
        return has_extension(extensions, "OES_vertex_array_object", "GL_OES_vertex_array_object");
    }
    if (glVersion.find("OpenGL ES ") != std::string::npos) {
        if (glVersion.find("2.0") == std::string::npos) {
            return true;
        }
        return has_extension(extensions, "OES_vertex_array_object", "GL_OES_vertex_array_object");
    }
    // Desktop version texts start with the number, so a leading 2 means 2.x, where vertex arrays
    // are an extension.
    if (!glVersion.empty() && glVersion[0] == '2') {
        return has_extension(extensions, "ARB_vertex_array_object", "GL_ARB_vertex_array_object");
    }
    return true;
}

// Es300 has sRGB textures built in. For the other dialects a part of the name is enough, so both
// GL_EXT_sRGB and GL_EXT_texture_sRGB count.
bool srgb_textures_supported(ShaderVersion version, const std::vector<std::string>& extensions) {
    return version == ShaderVersion::Es300 ||
           std::any_of(extensions.begin(), extensions.end(),
                       [](const std::string& e) { return e.find("sRGB") != std::string::npos; });
}

std::string gl_error_line(uint32_t code, const char* file, int line, const std::string& context) {
    const char* name = "<unknown>";
    switch (code) {
    case 0x0500: name = "GL_INVALID_ENUM"; break;
    case 0x0501: name = "GL_INVALID_VALUE"; break;
    case 0x0502: name = "GL_INVALID_OPERATION"; break;
    case 0x0503: name = "GL_STACK_OVERFLOW"; break;
    case 0x0504: name = "GL_STACK_UNDERFLOW"; break;
    case 0x0505: name = "GL_OUT_OF_MEMORY"; break;
    case 0x0506: name = "GL_INVALID_FRAMEBUFFER_OPERATION"; break;
    case 0x0507: name = "GL_CONTEXT_LOST"; break;
    case 0x8031: name = "GL_TABLE_TOO_LARGE1"; break;
    case 0x9242: name = "CONTEXT_LOST_WEBGL"; break;
    default: break;
    }
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%X", code);
    std::string text = std::string("GL error, at ") + file + ":" + std::to_string(line);
    if (!context.empty()) {
        text += " (" + context + ")";
    }
    return text + ": " + name + " (0x" + hex + ").";
}

// glGetError returns one recorded error and clears it, so a single call here logs at most one. The
// result is true if there was an error.
bool check_gl_error(GlFunctions& gl, const char* file, int line, const std::string& context) {
    const GLenum code = gl.glGetError();
    if (code == GL_NO_ERROR) {
        return false;
    }
    log_record(LogLevel::error, kPainterTag, file, line, gl_error_line(code, file, line, context));
    return true;
}

// Raises coverage to the power 0.55, which lifts the middle tones of glyph edges, then rounds by
// adding 0.5 and cutting: 0.5 gives about 174.7 and so 174. Full coverage gives 255.5, which is
// limited to 255. A negative coverage makes pow return NaN, which becomes 0.
uint8_t font_coverage_byte(float coverage) {
    const float v = std::pow(coverage, 0.55f) * 255.0f + 0.5f;
    return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, std::isnan(v) ? 0.0f : v)));
}

// Turns a clip rectangle in points into pixels. With p = 2, corners (10, 20) and (110, 70) and a
// 400 by 300 target, the edges are 20, 40, 220 and 140, and the result is x 20, y 160, width 200,
// height 100. The y is h - y1 because GL counts from the bottom.
ScissorBox scissor_of(const float clipMin[2], const float clipMax[2], float p, int32_t w, int32_t h) {
    const int32_t x0 = std::clamp(round_half_away(clipMin[0] * p), 0, w);
    const int32_t y0 = std::clamp(round_half_away(clipMin[1] * p), 0, h);
    // The far edges are clamped from the near ones upwards, so an inverted or off-screen clip
    // gives size 0, never a negative size, which glScissor would refuse.
    const int32_t x1 = std::clamp(round_half_away(clipMax[0] * p), x0, w);
    const int32_t y1 = std::clamp(round_half_away(clipMax[1] * p), y0, h);
    return {x0, h - y1, x1 - x0, y1 - y0};
}

// Returns either a painter with an empty error text or null with the reason. Context and shader
// problems that a caller can report come back as text, while a program that lacks its own inputs
// ends in fatal. A given shader version skips the detection.
Painter::Created Painter::create(std::shared_ptr<GlFunctions> gl, const std::string& prefix,
                                 std::optional<ShaderVersion> forced) {
    GlFunctions& g = *gl;
    // Logs an error left behind by earlier GL code here, so that it is not put down to the painter
    // at the check at the end.
    check_gl_error(g, __FILE__, __LINE__, "before Painter::new");
    const std::string version = gl_text(g, GL_VERSION);
    log_record(LogLevel::debug, kPainterTag, __FILE__, __LINE__,
               "\nopengl version: " + version + "\nopengl renderer: " + gl_text(g, GL_RENDERER) +
                   "\nopengl vendor: " + gl_text(g, GL_VENDOR));
    GLint major = 0;
    g.glGetIntegerv(GL_MAJOR_VERSION, &major);
    if (major == 0) { // contexts before 3.0 do not answer GL_MAJOR_VERSION
        major = std::atoi(version.c_str());
    }
    if (major < 2) {
        return {nullptr, "OpenGL 2.0 or newer is required, this context has " + version};
    }
    std::unique_ptr<Painter> p(new Painter);
    p->gl_ = gl;
    // Kept for setTexture, which refuses larger images.
    g.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &p->maxTextureSide_);
    std::optional<ShaderVersion> detected = forced;
    if (!detected) {
        const std::string glsl = gl_text(g, GL_SHADING_LANGUAGE_VERSION);
        detected = detect_shader_version(glsl);
        if (!detected) {
            fatal("Cannot read the shading language version \"" + glsl + "\"");
        }
        log_record(LogLevel::debug, kPainterTag, __FILE__, __LINE__, "Shader version: " + glsl + ".");
    }
    p->version_ = *detected;
    p->es100_ = p->version_ == ShaderVersion::Es100;
    log_record(LogLevel::debug, kPainterTag, __FILE__, __LINE__,
               std::string("Shader header: ") + shader_version_line(p->version_) + ".");
    log_record(LogLevel::trace, kPainterTag, __FILE__, __LINE__, "OpenGL extensions: " + joined(g.extensions));
    p->srgb_ = srgb_textures_supported(p->version_, g.extensions);
    log_record(LogLevel::debug, kPainterTag, __FILE__, __LINE__,
               std::string("SRGB texture Support: ") + (p->srgb_ ? "true" : "false"));

    // The order matters: #version has to come first, and the defines must precede the body that
    // tests them. The caller's prefix goes between the defines and the body, in both shaders.
    const std::string head = std::string(shader_version_line(p->version_)) + "\n#define NEW_SHADER_INTERFACE " +
                             (new_shader_interface(p->version_) ? "1" : "0");
    const std::string vertexText = head + "\n" + prefix + "\n" + kPainterVertexBody;
    const std::string fragmentText =
        head + "\n#define SRGB_TEXTURES " + (p->srgb_ ? "1" : "0") + "\n" + prefix + "\n" + kPainterFragmentBody;
    const GLuint vs = g.glCreateShader(GL_VERTEX_SHADER);
    const GLuint fs = g.glCreateShader(GL_FRAGMENT_SHADER);
    auto dropShaders = [&] {
        g.glDeleteShader(vs);
        g.glDeleteShader(fs);
    };
    for (const auto& [shader, text] : {std::pair{vs, &vertexText}, std::pair{fs, &fragmentText}}) {
        if (auto error = compile(g, shader, *text)) {
            dropShaders();
            return {nullptr, *error};
        }
    }
    p->program_ = g.glCreateProgram();
    g.glAttachShader(p->program_, vs);
    g.glAttachShader(p->program_, fs);
    g.glLinkProgram(p->program_);
    GLint linked = GL_FALSE;
    g.glGetProgramiv(p->program_, GL_LINK_STATUS, &linked);
    // The log is read before the program is deleted, as it goes away with it. Marking the painter
    // destroyed keeps its destructor from warning about a leak, since everything made so far has
    // been released by hand.
    if (linked != GL_TRUE) {
        GLint length = 0;
        g.glGetProgramiv(p->program_, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
        g.glGetProgramInfoLog(p->program_, length, nullptr, log.data());
        dropShaders();
        g.glDeleteProgram(p->program_);
        p->program_ = 0;
        p->destroyed_ = true;
        return {nullptr, log};
    }
    // GL keeps a deleted shader alive while it is attached to a program, so detaching first lets
    // the delete take effect at once. The linked program no longer needs either shader.
    g.glDetachShader(p->program_, vs);
    g.glDetachShader(p->program_, fs);
    dropShaders();
    p->uScreenSize_ = g.glGetUniformLocation(p->program_, "u_screen_size");
    p->uSampler_ = g.glGetUniformLocation(p->program_, "u_sampler");
    // GL answers -1 for a name that is not an active uniform, which would make the later glUniform
    // calls do nothing without an error.
    if (p->uScreenSize_ < 0 || p->uSampler_ < 0) {
        p->destroy();
        fatal("The painter's program lacks u_screen_size or u_sampler");
    }
    g.glGenBuffers(1, &p->vbo_);
    if (p->vbo_ == 0) {
        p->destroy();
        return {nullptr, "Failed to create the vertex buffer"};
    }
    // The linker chooses these locations, so they are asked for by name and used in setAttributes.
    p->aPos_ = g.glGetAttribLocation(p->program_, "a_pos");
    p->aTc_ = g.glGetAttribLocation(p->program_, "a_tc");
    p->aSrgba_ = g.glGetAttribLocation(p->program_, "a_srgba");
    if (p->aPos_ < 0 || p->aTc_ < 0 || p->aSrgba_ < 0) {
        p->destroy();
        fatal("The painter's program lacks a_pos, a_tc or a_srgba");
    }
    log_record(LogLevel::debug, kPainterTag, __FILE__, __LINE__, "GL version: " + version + ".");
    if (vertex_arrays_supported(version, g.extensions)) {
        g.glGenVertexArrays(1, &p->vao_);
        if (p->vao_ == 0) {
            p->destroy();
            fatal("Failed to create a vertex array");
        }
        // The vertex array records the attribute layout together with the buffer bound at that
        // moment, so vbo_ has to be bound before setAttributes runs. Painting then only needs to
        // bind the vertex array.
        g.glBindVertexArray(p->vao_);
        g.glBindBuffer(GL_ARRAY_BUFFER, p->vbo_);
        p->setAttributes();
        g.glBindVertexArray(0);
    } else {
        log_record(LogLevel::debug, kPainterTag, __FILE__, __LINE__, "VAO not supported");
    }
    g.glGenBuffers(1, &p->ebo_);
    if (p->ebo_ == 0) {
        p->destroy();
        return {nullptr, "Failed to create the index buffer"};
    }
    check_gl_error(g, __FILE__, __LINE__, "after Painter::new");
    return {std::move(p), {}};
}

// Makes no GL calls itself and only warns. The owner has to call destroy while the context is
// still current.
Painter::~Painter() {
    if (!destroyed_) {
        log_record(LogLevel::warning, kPainterTag, __FILE__, __LINE__,
                   "Painter released without destroy: its GL resources leak");
    }
}

// Needs vbo_ bound to GL_ARRAY_BUFFER, since each pointer call captures that binding. It runs once
// at creation when a vertex array can keep the layout, and on each paint otherwise.
void Painter::setAttributes() {
    GlFunctions& g = *gl_;
    const GLsizei stride = sizeof(PaintVertex);
    // The byte offsets must match PaintVertex: two floats of position at 0, two floats of texture
    // coordinates at 8, four color bytes at 16. A change to that struct has to be repeated here.
    g.glVertexAttribPointer(static_cast<GLuint>(aPos_), 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
    g.glEnableVertexAttribArray(static_cast<GLuint>(aPos_));
    g.glVertexAttribPointer(static_cast<GLuint>(aTc_), 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(8));
    g.glEnableVertexAttribArray(static_cast<GLuint>(aTc_));
    // GL_FALSE passes the bytes on as 0.0 to 255.0 without scaling, which is why the vertex shader
    // divides by 255.
    g.glVertexAttribPointer(static_cast<GLuint>(aSrgba_), 4, GL_UNSIGNED_BYTE, GL_FALSE, stride,
                            reinterpret_cast<void*>(16));
    g.glEnableVertexAttribArray(static_cast<GLuint>(aSrgba_));
}

// Sets all the state that the draw loop in paint relies on, assuming nothing about what the host
// left behind.
void Painter::prepare(int32_t width, int32_t height, float p) {
    GlFunctions& g = *gl_;
    g.glEnable(GL_SCISSOR_TEST);
    g.glDisable(GL_CULL_FACE);
    g.glDisable(GL_DEPTH_TEST);
    g.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g.glEnable(GL_BLEND);
    g.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // Colors are blended as premultiplied: the source is added whole and the target is scaled by 1
    // - source alpha. The alpha has its own factors so that it builds up as coverage: 0.5 over 0.5
    // gives 0.5 * 0.5 + 0.5 = 0.75.
    g.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    // The shader already writes gamma values, so GL must not encode them a second time. The Es100
    // dialect skips this call because plain OpenGL ES 2.0 has no such switch and would record an
    // error.
    if (!es100_) {
        g.glDisable(GL_FRAMEBUFFER_SRGB);
    }
    g.glViewport(0, 0, width, height);
    g.glUseProgram(program_);
    // The size in points, to match the vertex positions: 1600 pixels at p = 2 are 800 points.
    g.glUniform2f(uScreenSize_, static_cast<float>(width) / p, static_cast<float>(height) / p);
    // The sampler reads unit 0, the same unit made active on the next line, so each texture bound
    // in the loop is the one sampled.
    g.glUniform1i(uSampler_, 0);
    g.glActiveTexture(GL_TEXTURE0);
    if (vao_ != 0) {
        g.glBindVertexArray(vao_);
        // The GL_ARRAY_BUFFER binding is not part of a vertex array, so it has to be set again for
        // the uploads in paint.
        g.glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    } else {
        g.glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        setAttributes();
    }
    // This binding is stored in the bound vertex array, so it has to come after the vertex array
    // is bound.
    g.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
    // Forgets the last upload, because a new frame may reuse the same address and count with other
    // contents.
    lastVertices_ = nullptr;
    lastVertexCount_ = 0;
}

// Draws the meshes in list order, later ones over earlier ones. Clip rectangles and vertices are
// in points, p is the number of pixels per point, and width and height are pixels.
void Painter::paint(int32_t width, int32_t height, float p, const std::vector<ClippedMesh>& meshes) {
    if (destroyed_) {
        fatal("Painter used after it was already destroyed");
    }
    // Nothing is drawn and no GL state is touched for an empty target or an unusable scale.
    // Writing !(p > 0) also catches NaN, which p <= 0 would let through.
    if (width <= 0 || height <= 0 || !(p > 0.0f) || !std::isfinite(p)) {
        return;
    }
    GlFunctions& g = *gl_;
    prepare(width, height, p);
    for (const ClippedMesh& mesh : meshes) {
        const ScissorBox box = scissor_of(mesh.clipMin, mesh.clipMax, p, width, height);
        g.glScissor(box.x, box.y, box.w, box.h);
        auto texture = textures_.find(mesh.texture);
        if (texture == textures_.end()) {
            log_record(LogLevel::warning, kPainterTag, __FILE__, __LINE__,
                       "Failed to find texture " + std::to_string(mesh.texture));
            continue;
        }
        if (mesh.vertices == nullptr || mesh.indices == nullptr || mesh.indexCount == 0) {
            continue;
        }
        // Neighboring meshes that share one vertex array upload it once. Only the address and
        // count are compared, so the vertices must not change while paint runs.
        if (mesh.vertices != lastVertices_ || mesh.vertexCount != lastVertexCount_) {
            g.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.vertexCount * sizeof(PaintVertex)),
                           mesh.vertices, GL_STREAM_DRAW);
            lastVertices_ = mesh.vertices;
            lastVertexCount_ = mesh.vertexCount;
        }
        g.glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.indexCount * sizeof(uint32_t)),
                       mesh.indices, GL_STREAM_DRAW);
        g.glBindTexture(GL_TEXTURE_2D, texture->second);
        // With an index buffer bound, the null pointer means offset 0 in that buffer, not an
        // address in memory.
        g.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh.indexCount), GL_UNSIGNED_INT, nullptr);
    }
    // The vertex array is released before the index buffer is unbound below; the other way round,
    // the unbinding would be recorded in it.
    if (vao_ != 0) {
        g.glBindVertexArray(0);
    } else {
        // Without a vertex array the enabled attributes are shared context state and would carry
        // over into the host's own drawing.
        for (int32_t a : {aPos_, aTc_, aSrgba_}) {
            g.glDisableVertexAttribArray(static_cast<GLuint>(a));
        }
    }
    g.glBindBuffer(GL_ARRAY_BUFFER, 0);
    g.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Leaves fixed values, not the ones found at the start. Code that draws afterwards and needs
    // other settings, or another viewport or program, has to set them itself.
    g.glDisable(GL_SCISSOR_TEST);
    g.glEnable(GL_DEPTH_TEST);
    g.glDisable(GL_CULL_FACE);
    g.glDisable(GL_BLEND);
}

// Uploads an image, or a part of one, under an id. The id gets a GL texture at its first use and
// keeps it on later uploads. Size mismatches and oversized images end in fatal before any GL call,
// so GL does not read past the end of the pixel data.
void Painter::setTexture(TextureId id, const ImageChange& change) {
    if (destroyed_) {
        fatal("Painter used after it was already destroyed");
    }
    GlFunctions& g = *gl_;
    // Computed in 64 bits, since 65536 by 65536 would overflow 32.
    const int64_t texels = static_cast<int64_t>(change.width) * change.height;
    if (change.width < 0 || change.height < 0 ||
        static_cast<int64_t>(change.font ? change.coverage.size() : change.srgba.size() / 4) != texels ||
        (!change.font && change.srgba.size() % 4 != 0)) {
        fatal("Mismatch between texture size and texel count");
    }
    if (change.width > maxTextureSide_ || change.height > maxTextureSide_) {
        fatal("Got a texture image of size " + std::to_string(change.width) + "x" + std::to_string(change.height) +
              ", but the maximum supported texture side is only " + std::to_string(maxTextureSide_));
    }
    std::vector<uint8_t> fontBytes;
    const uint8_t* bytes = change.srgba.data();
    if (change.font) {
        fontBytes.resize(change.coverage.size() * 4);
        for (size_t i = 0; i < change.coverage.size(); ++i) {
            // All four channels get the same byte, which is white premultiplied by its coverage
            // and so fits the blending set in prepare.
            std::memset(&fontBytes[i * 4], font_coverage_byte(change.coverage[i]), 4);
        }
        bytes = fontBytes.data();
    }
    // Looking up a new id inserts it with the value 0, which marks it as not yet created. The
    // entry is taken out again if GL gives no texture, so 0 is not left in the map.
    GLuint& texture = textures_[id];
    if (texture == 0) {
        g.glGenTextures(1, &texture);
        if (texture == 0) {
            textures_.erase(id);
            fatal("Failed to create a texture");
        }
    }
    g.glBindTexture(GL_TEXTURE_2D, texture);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, change.linearMagnify ? GL_LINEAR : GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, change.linearMinify ? GL_LINEAR : GL_NEAREST);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are packed without padding. The four-byte texels would also fit the default alignment,
    // but the host may have changed this setting.
    g.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLint internal = srgb_ ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    GLenum format = GL_RGBA;
    // OpenGL ES 2.0 requires the internal format to equal the format of the data and has no sized
    // names here, so both take the same value.
    if (es100_) {
        format = srgb_ ? GL_SRGB_ALPHA : GL_RGBA;
        internal = static_cast<GLint>(format);
    }
    // With a position, only that rectangle of the existing image is replaced, so the id must have
    // had a full upload before. Without one, the storage is created again at the new size.
    if (change.hasPosition) {
        g.glTexSubImage2D(GL_TEXTURE_2D, 0, change.x, change.y, change.width, change.height, format, GL_UNSIGNED_BYTE,
                          bytes);
    } else {
        g.glTexImage2D(GL_TEXTURE_2D, 0, internal, change.width, change.height, 0, format, GL_UNSIGNED_BYTE, bytes);
    }
}

// An unknown id is ignored, so freeing twice does no harm. Meshes that still name the id are then
// skipped by paint with a warning.
void Painter::freeTexture(TextureId id) {
    auto it = textures_.find(id);
    if (it != textures_.end()) {
        gl_->glDeleteTextures(1, &it->second);
        textures_.erase(it);
    }
}

// Returns 0 for an unknown id, a name GL does not give to a texture it generates. The painter
// still owns the texture behind the name returned.
uint32_t Painter::glTexture(TextureId id) const {
    auto it = textures_.find(id);
    return it != textures_.end() ? it->second : 0;
}

// Needs the context current. Calls after the first return at once, and create also uses it on
// half-built painters, which is why names that are still 0 are skipped.
void Painter::destroy() {
    if (destroyed_) {
        return;
    }
    GlFunctions& g = *gl_;
    if (program_ != 0) {
        g.glDeleteProgram(program_);
    }
    for (auto& [id, texture] : textures_) {
        g.glDeleteTextures(1, &texture);
    }
    textures_.clear();
    if (vbo_ != 0) {
        g.glDeleteBuffers(1, &vbo_);
    }
    if (ebo_ != 0) {
        g.glDeleteBuffers(1, &ebo_);
    }
    // From here on paint and setTexture end in fatal, and the destructor no longer warns.
    destroyed_ = true;
}

} // namespace kavo_sdk
