/*
 * Loads the GL entry points, judges the GPU from GL's vendor, renderer and version texts, and
 * wraps global GL state in small calls. Start-up runs in a fixed order: loader, texts,
 * gl_check_gpu, then either the end of the process or the records that gl_gpu_accepted reads.
 * gl_set_window_hints must run before a window is created, and kavo_graphics_init once its context
 * is current. The state wrappers change one context at a time, so a second context needs its own
 * calls.
 */
#include "graphics/gl/global.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "graphics/gl/gl_api.h"
#include "graphics/gl/gl_context.h"
#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/str.h"

namespace Kavo {

// Start-up only ever changes this to Nvidia; another vendor that is let through leaves it at
// Other.
GpuVendor gl_gpu_vendor = GpuVendor::Other;
bool gl_software_renderer = false;
char gl_vendor_text[128] = {};
char gl_renderer_text[128] = {};
char gl_version_text[128] = {};

static constexpr i32 kMinDriverMajor = 445;
static constexpr i32 kMinDriverMinor = 87;

static bool contains(const char* text, const char* needle) {
    return std::strstr(text, needle) != nullptr;
}

GpuCheck gl_check_gpu(const char* vendor, const char* renderer, const char* version) {
    GpuCheck check;
    // strstr, strcmp and the message text below need non-null pointers, and glGetString can answer
    // null.
    vendor = vendor ? vendor : "";
    renderer = renderer ? renderer : "";
    version = version ? version : "";
    // The search must stay case-sensitive: "NVIDIA Corporation" contains "ati" in lower case and
    // would otherwise be refused here as an AMD card.
    if (contains(vendor, "ATI") || contains(vendor, "AMD")) {
        check.verdict = GpuVerdict::RefuseAmd;
        check.vendor = GpuVendor::Amd;
        check.message =
            std::string("AMD GPUs are not supported on Windows") + "\n\nGPU drivers detected: " + renderer;
        return check;
    }
    if (contains(vendor, "Intel")) {
        check.verdict = GpuVerdict::RefuseIntel;
        check.vendor = GpuVendor::Intel;
        check.message =
            std::string("Intel GPUs are not supported") + "\n\nGPU drivers detected: " + renderer +
            "\n\nIf you have a laptop NVIDIA GPU, make sure that 'high performance' mode is enabled "
            "for this application";
        return check;
    }
    if (contains(vendor, "NVIDIA")) {
        check.vendor = GpuVendor::Nvidia;
    }
    // Judged by the renderer text, because the vendor text does not name the software rasterizer.
    // It comes after the vendor refusals, so those take precedence.
    if (contains(renderer, "llvmpipe") || contains(renderer, "softpipe")) {
        check.verdict = GpuVerdict::AcceptSoftware;
    }
    if (std::strcmp(vendor, "NVIDIA Corporation") == 0) {
        // A version such as "4.5.0 NVIDIA 445.87" splits into three parts, and the last one into
        // 445 and 87. A text of any other shape is not judged and leaves driverOutdated false.
        const std::vector<std::string> parts = str_split(version, ' ');
        if (parts.size() == 3) {
            const std::vector<std::string> numbers = str_split(parts[2].c_str(), '.');
            i32 major = 0;
            i32 minor = 0;
            if (numbers.size() == 2 && str_parse_int(numbers[0].c_str(), &major) &&
                str_parse_int(numbers[1].c_str(), &minor)) {
                // Major and minor are compared as a pair: 440.100 and 445.86 are outdated, while
                // 445.87 and 446.0 pass.
                if (major < kMinDriverMajor || (major == kMinDriverMajor && minor < kMinDriverMinor)) {
                    check.driverOutdated = true;
                    check.message =
                        "The NVIDIA graphics drivers are outdated. The minimum required version is " +
                        std::to_string(kMinDriverMajor) + "." + std::to_string(kMinDriverMinor) +
                        ". Please upgrade to the latest version.";
                }
            }
        }
    }
    return check;
}

void gl_refuse_unsupported_gpu(const GpuCheck& check) {
    if (check.verdict == GpuVerdict::RefuseAmd || check.verdict == GpuVerdict::RefuseIntel) {
        // No message box on this platform: the log line is the message. The
        // process ends at once (no exit-time clean-up with a live context),
        // with a failure status so that scripts and supervisors see it.
        KAVO_LOG_ERROR("\n\n%s", check.message.c_str());
        // _Exit does not flush stdio buffers, so without this the refusal text could be lost.
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

// out must have room for 128 bytes: snprintf cuts longer text to 127 characters and always
// terminates it. The log call gets the text before that cut.
static void copy_gl_string(u32 name, char* out) {
    const char* text = reinterpret_cast<const char*>(glGetString(name));
    if (text == nullptr) {
        text = "";
    }
    log_info(__FILE__, "kavo_graphics_init", __LINE__, "%s", text);
    std::snprintf(out, 128, "%s", text);
}

// glfwGetProcAddress needs a current context on the calling thread, so the window's context must
// be made current first.
void kavo_graphics_init() {
    kavo_graphics_init(glfwGetProcAddress);
}

// No lock guards this pointer, so start-up must have set it before another thread asks for it.
static GlProcLoader g_procLoader = nullptr;

GlProcLoader gl_proc_loader() {
    return g_procLoader;
}

void kavo_graphics_init(GlProcLoader load) {
    // The calling thread becomes the main thread for GlContext, which decides whether hidden
    // windows are created directly or through the runner. Calling this from a worker would
    // misdirect that choice.
    GlContext::markMainThread();
    g_procLoader = load;
    if (gladLoadGL(load) == 0) {
        clean_exit("Failed to load opengl functions", 1);
    }
    copy_gl_string(GL_VENDOR, gl_vendor_text);
    copy_gl_string(GL_RENDERER, gl_renderer_text);
    copy_gl_string(GL_VERSION, gl_version_text);
    const char* glsl = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    KAVO_LOG_INFO("%s", glsl ? glsl : "");

    const GpuCheck check = gl_check_gpu(gl_vendor_text, gl_renderer_text, gl_version_text);
    // Does not return for a refused GPU, so the code below sees only the two accepting verdicts.
    gl_refuse_unsupported_gpu(check);
    if (check.vendor == GpuVendor::Nvidia) {
        gl_gpu_vendor = GpuVendor::Nvidia;
    }
    if (check.verdict == GpuVerdict::AcceptSoftware) {
        gl_software_renderer = true;
        KAVO_LOG_WARN(
            "Running on the software renderer '%s': no NVIDIA GPU, hardware video paths are unavailable",
            gl_renderer_text);
    }
    // An outdated driver is only logged; start-up carries on with it.
    if (check.driverOutdated) {
        KAVO_LOG_ERROR("%s", check.message.c_str());
    }
}

// False until kavo_graphics_init has run. It is also false for a vendor that start-up neither
// refuses nor recognises, so passing start-up is not the same as being accepted here.
bool gl_gpu_accepted() {
    return gl_gpu_vendor == GpuVendor::Nvidia || gl_software_renderer;
}

// Call after glfwInit, which resets the hints to their defaults. GLFW keeps hints until they are
// changed, so they also apply to windows created later.
void gl_set_window_hints() {
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
}

static const char* debug_source_name(u32 source) {
    switch (source) {
    case GL_DEBUG_SOURCE_API:
        return "API";
    case GL_DEBUG_SOURCE_WINDOW_SYSTEM:
        return "WINDOW SYSTEM";
    case GL_DEBUG_SOURCE_SHADER_COMPILER:
        return "SHADER COMPILER";
    case GL_DEBUG_SOURCE_THIRD_PARTY:
        return "THIRD PARTY";
    case GL_DEBUG_SOURCE_APPLICATION:
        return "APPLICATION";
    default:
        return "OTHER";
    }
}

// Push and pop group messages have no case of their own and are reported as OTHER.
static const char* debug_type_name(u32 type) {
    switch (type) {
    case GL_DEBUG_TYPE_ERROR:
        return "ERROR";
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR:
        return "DEPRECATED BEHAVIOUR";
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR:
        return "UNDEFINED BEHAVIOUR";
    case GL_DEBUG_TYPE_PORTABILITY:
        return "PORTABILITY";
    case GL_DEBUG_TYPE_PERFORMANCE:
        return "PERFORMANCE";
    case GL_DEBUG_TYPE_MARKER:
        return "MARKER";
    default:
        return "OTHER";
    }
}

static const char* debug_severity_name(u32 severity) {
    switch (severity) {
    case GL_DEBUG_SEVERITY_NOTIFICATION:
        return "NOTIFICATION";
    case GL_DEBUG_SEVERITY_HIGH:
        return "HIGH";
    case GL_DEBUG_SEVERITY_MEDIUM:
        return "MEDIUM";
    case GL_DEBUG_SEVERITY_LOW:
        return "LOW";
    default:
        return "OTHER";
    }
}

// Unless GL_DEBUG_OUTPUT_SYNCHRONOUS is enabled, the driver may call this from a thread of its own
// and after the offending call has returned. It must not call GL, which is undefined inside a
// debug callback.
void kavo_gl_debug_callback(u32 source, u32 type, u32 id, u32 severity, i32 /*length*/, const char* message,
                            const void* /*user*/) {
    // These two kinds of driver message are dropped by their opening words, whatever their id or
    // severity.
    if (str_starts_with(message, "Pixel-path performance warning") ||
        str_starts_with(message, "CPU mapping a busy")) {
        return;
    }
    KAVO_LOG_INFO("%s, %s, %s, %u: %s", debug_source_name(source), debug_type_name(type),
                  debug_severity_name(severity), id, message);
}

void gl_set_clear_color(Vec4 c) {
    glClearColor(c.x, c.y, c.z, c.w);
}
// A 0 x 0 size, as a minimised window can report, becomes 1 x 1. The two wrappers below pass sizes
// on unclamped, and GL rejects a negative one with GL_INVALID_VALUE.
void gl_set_viewport(i32 x, i32 y, i32 w, i32 h) {
    glViewport(x, y, w < 1 ? 1 : w, h < 1 ? 1 : h);
}
void gl_set_viewport_rect(Vec4i r) {
    glViewport(r.x, r.y, r.z, r.w);
}
void gl_set_viewport_size(Vec2i size) {
    glViewport(0, 0, size.x, size.y);
}

// GL_VIEWPORT answers x, y, width and height in that order; the origin is dropped here.
void gl_get_viewport_size(Vec2i* out) {
    GLint v[4] = {};
    glGetIntegerv(GL_VIEWPORT, v);
    out->x = v[2];
    out->y = v[3];
}

Vec4i gl_get_viewport() {
    GLint v[4] = {};
    glGetIntegerv(GL_VIEWPORT, v);
    return {v[0], v[1], v[2], v[3]};
}

static void gl_toggle(GLenum cap, bool enable) {
    if (enable) {
        glEnable(cap);
    } else {
        glDisable(cap);
    }
}

void gl_set_depth_test(bool enable) {
    gl_toggle(GL_DEPTH_TEST, enable);
}
// The mask also applies to clears: while writes are off, gl_clear_all and gl_clear_depth_buffer
// leave the depth buffer as it was.
void gl_set_depth_write(bool enable) {
    glDepthMask(enable ? GL_TRUE : GL_FALSE);
}

void gl_set_depth_func(DepthFunc func) {
    switch (func) {
    case DepthFunc::Less:
        glDepthFunc(GL_LESS);
        break;
    case DepthFunc::Equal:
        glDepthFunc(GL_EQUAL);
        break;
    case DepthFunc::GreaterOrEqual:
        glDepthFunc(GL_GEQUAL);
        break;
    }
}

void gl_set_polygon_offset(r32 factor, r32 units) {
    // The factor alone switches the offset: factor 1 with units 0 turns it on, factor 0 with units
    // 4 turns it off.
    gl_toggle(GL_POLYGON_OFFSET_FILL, !(factor == 0.0f));
    glPolygonOffset(factor, units);
}

void gl_set_face_culling(bool enable) {
    gl_toggle(GL_CULL_FACE, enable);
}
void gl_set_front_face(bool counterClockwise) {
    glFrontFace(counterClockwise ? GL_CCW : GL_CW);
}

u32 gl_blend_factor_enum(BlendFactor factor) {
    switch (factor) {
    case BlendFactor::Zero:
        return GL_ZERO;
    case BlendFactor::One:
        return GL_ONE;
    case BlendFactor::SrcColor:
        return GL_SRC_COLOR;
    case BlendFactor::OneMinusSrcColor:
        return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha:
        return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DstAlpha:
        return GL_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha:
        return GL_ONE_MINUS_DST_ALPHA;
    case BlendFactor::DstColor:
        return GL_DST_COLOR;
    case BlendFactor::OneMinusDstColor:
        return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::SrcAlphaSaturate:
        return GL_SRC_ALPHA_SATURATE;
    }
    dump_core_and_abort("Invalid enum value");
}

// When disabling, both factors are ignored and GL keeps the equation and factors set earlier. When
// enabling, both are translated first, so a bad value aborts before blend state changes.
void gl_set_blend(bool enable, BlendFactor source, BlendFactor destination) {
    if (!enable) {
        glDisable(GL_BLEND);
        return;
    }
    const u32 src = gl_blend_factor_enum(source);
    const u32 dst = gl_blend_factor_enum(destination);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(src, dst);
    glEnable(GL_BLEND);
}

// Clears the framebuffer bound for drawing to the stored clear values, within the scissor box if
// that test is enabled and subject to the write masks.
void gl_clear_all() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}
void gl_clear_depth_buffer() {
    glClear(GL_DEPTH_BUFFER_BIT);
}
// Blocks until the GPU has completed all earlier commands of this context, so calling it every
// frame costs parallelism.
void gl_finish() {
    glFinish();
}
void gl_enable_multisample() {
    glEnable(GL_MULTISAMPLE);
}
// Needs the default framebuffer bound for drawing; a framebuffer object has no back buffer, and GL
// reports an error.
void gl_draw_to_back_buffer() {
    glDrawBuffer(GL_BACK);
}

// Takes a single eye only: Both and None abort. The left and right buffers exist only in a stereo
// default framebuffer.
void gl_draw_to_stereo_eye(StereoEye eye) {
    if (eye == StereoEye::Left) {
        glDrawBuffer(GL_BACK_LEFT);
    } else if (eye == StereoEye::Right) {
        glDrawBuffer(GL_BACK_RIGHT);
    } else {
        dump_core_and_abort("Unexpected stereo eye");
    }
}

// The arguments count work groups, not invocations: with a local size of 8, x = 4 runs 32
// invocations along x. A zero in any of them runs nothing.
void gl_dispatch_compute(i32 x, i32 y, i32 z) {
    const u32 uz = KAVO_CAST(u32, z);
    const u32 uy = KAVO_CAST(u32, y);
    const u32 ux = KAVO_CAST(u32, x);
    glDispatchCompute(ux, uy, uz);
}

void gl_set_seamless_cube_maps(bool enable) {
    gl_toggle(GL_TEXTURE_CUBE_MAP_SEAMLESS, enable);
}
// When on, the vertex shader must write gl_PointSize; when off, the size comes from glPointSize.
void gl_set_program_point_size(bool enable) {
    gl_toggle(GL_PROGRAM_POINT_SIZE, enable);
}

void gl_set_clip_control(ClipOrigin origin, ClipDepth depth) {
    GLenum glDepth = 0;
    switch (depth) {
    case ClipDepth::NegativeOneToOne:
        glDepth = GL_NEGATIVE_ONE_TO_ONE;
        break;
    case ClipDepth::ZeroToOne:
        glDepth = GL_ZERO_TO_ONE;
        break;
    default:
        dump_core_and_abort("Invalid enum value");
    }
    GLenum glOrigin = 0;
    switch (origin) {
    case ClipOrigin::LowerLeft:
        glOrigin = GL_LOWER_LEFT;
        break;
    case ClipOrigin::UpperLeft:
        glOrigin = GL_UPPER_LEFT;
        break;
    default:
        dump_core_and_abort("Invalid enum value");
    }
    glClipControl(glOrigin, glDepth);
}

void gl_set_clear_depth(r32 value) {
    glClearDepthf(value);
}

// Set bits are packed in rising order: mask 5 gives attachments 0 and 2, so fragment output 1
// lands in attachment 2. Mask 0 passes a count of 0, which turns off colour output.
void gl_set_draw_buffers(u32 mask) {
    std::vector<GLenum> buffers;
    for (u32 bit = 0; bit < 32; ++bit) {
        if ((mask >> bit) & 1u) {
            buffers.push_back(GL_COLOR_ATTACHMENT0 + bit);
        }
    }
    const i32 count = KAVO_CAST(i32, static_cast<u64>(buffers.size()));
    glDrawBuffers(count, buffers.data());
}

void gl_memory_barrier(BarrierBits bits) {
    GLbitfield glBits = 0;
    // Tested first because the bitwise path knows only two bits and would reduce a request for
    // every barrier to those two. Other bits in a partial mask are ignored.
    if (bits == kBarrierAll) {
        glBits = GL_ALL_BARRIER_BITS;
    } else {
        glBits = ((bits & kBarrierShaderStorage) ? GL_SHADER_STORAGE_BARRIER_BIT : 0u) |
                 ((bits & kBarrierBufferUpdate) ? GL_BUFFER_UPDATE_BARRIER_BIT : 0u);
    }
    glMemoryBarrier(glBits);
}

// glGetError returns one recorded error and clears it, so a caller that wants them all must repeat
// the call until the text is empty.
std::string gl_get_error_string() {
    switch (glGetError()) {
    case GL_NO_ERROR:
        return "";
    case GL_INVALID_ENUM:
        return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW:
        return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW:
        return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY:
        return "GL_OUT_OF_MEMORY";
    default:
        return "UNKNOWN_GL_ERROR";
    }
}

// 0 stands for the default framebuffer.
u32 gl_get_draw_framebuffer() {
    GLint fbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    return static_cast<u32>(fbo);
}

void gl_set_render_thread_state(bool multisample) {
    gl_set_depth_test(true);
    gl_set_face_culling(false);
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
    gl_set_seamless_cube_maps(true);
    // Clip control, clear depth and depth function form one reversed-depth set and must change
    // together. Far is 0, so the buffer clears to 0 and larger values win: a fragment at 0.7
    // passes over the cleared 0, and one at 0.3 behind it then fails. Projection matrices must map
    // near to 1 and far to 0.
    gl_set_clip_control(ClipOrigin::LowerLeft, ClipDepth::ZeroToOne);
    gl_set_clear_depth(0.0f);
    gl_set_depth_func(DepthFunc::GreaterOrEqual);
    // False leaves the context's own setting in place, and GL starts with GL_MULTISAMPLE enabled.
    if (multisample) {
        gl_enable_multisample();
    }
}

} // namespace Kavo
