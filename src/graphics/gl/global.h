#pragma once
// OpenGL start-up and global GL state.
//
// kavo_graphics_init loads GL once for the process (main thread, right after
// the application window's context is current) and records the GPU vendor and
// the identification texts. The gl_set_* functions wrap single pieces of
// global state of the context current on the calling thread; none of them
// locks or keeps state of its own.

#include <string>

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

enum class GpuVendor : i32 { Nvidia = 0, Intel = 1, Amd = 2, Other = 3 };

enum class BlendFactor : i32 {
    Zero = 0,
    One = 1,
    SrcColor = 2,
    OneMinusSrcColor = 3,
    SrcAlpha = 4,
    OneMinusSrcAlpha = 5,
    DstAlpha = 6,
    OneMinusDstAlpha = 7,
    DstColor = 8,
    OneMinusDstColor = 9,
    SrcAlphaSaturate = 10,
};

enum class DepthFunc : i32 { Less = 0, Equal = 1, GreaterOrEqual = 2 };
enum class ClipOrigin : i32 { LowerLeft = 0, UpperLeft = 1 };
enum class ClipDepth : i32 { NegativeOneToOne = 0, ZeroToOne = 1 };

// Request mask of gl_memory_barrier: bit 0 shader storage, bit 1 buffer update; all bits = every barrier.
using BarrierBits = u32;
inline constexpr BarrierBits kBarrierShaderStorage = 1u << 0;
inline constexpr BarrierBits kBarrierBufferUpdate = 1u << 1;
inline constexpr BarrierBits kBarrierAll = 0xFFFFFFFFu;

// Eye of a drawn view (settings enum): both 0, left 1, right 2, none 3.
enum class StereoEye : i32 { Both = 0, Left = 1, Right = 2, None = 3 };

// What kavo_graphics_init decides from the GL identification texts.
enum class GpuVerdict : i32 {
    Accept = 0,         // supported vendor
    AcceptSoftware = 1, // the platform's software renderer, accepted with a warning
    RefuseAmd = 2,
    RefuseIntel = 3,
};

struct GpuCheck {
    GpuVerdict verdict = GpuVerdict::Accept;
    GpuVendor vendor = GpuVendor::Other;
    bool driverOutdated = false;
    std::string message; // refusal or outdated-driver text; empty otherwise
};

// --- Process-wide records, written once by kavo_graphics_init ---
extern GpuVendor gl_gpu_vendor;
extern bool gl_software_renderer; // Mesa llvmpipe/softpipe: the stand-in for a GPU on this platform
extern char gl_vendor_text[128];
extern char gl_renderer_text[128];
extern char gl_version_text[128];

// --- Start-up ---
// Loads GL through GLFW's resolver and applies the vendor policy. A loader
// failure ends the process with "Failed to load opengl functions" (status 1);
// an AMD/ATI or Intel GPU ends it with the refusal message and status 1.
void kavo_graphics_init();
// The same for a context made without GLFW (a headless EGL context, for one):
// GL entry points come from `load` (eglGetProcAddress).
using GlProc = void (*)();
using GlProcLoader = GlProc (*)(const char* name);
void kavo_graphics_init(GlProcLoader load);
// The loader GL was loaded through (null before kavo_graphics_init): code
// outside the program (plug-ins) resolves GL functions of the same context with it.
GlProcLoader gl_proc_loader();
// The vendor policy alone (pure; used by kavo_graphics_init and by tests).
// renderer is the text as stored (cut to 127 characters).
GpuCheck gl_check_gpu(const char* vendor, const char* renderer, const char* version);
// Ends the process at once with status 1 and the logged message for a refused GPU; else returns.
void gl_refuse_unsupported_gpu(const GpuCheck& check);
// True when the engine may run on this GPU: NVIDIA, or the software renderer.
bool gl_gpu_accepted();
// GLFW window hints for every window that carries a context of the program's
// share group: OpenGL 4.5 core, forward compatible, created through EGL so
// that worker threads can make shared contexts of their own (GlContext).
void gl_set_window_hints();

void kavo_gl_debug_callback(u32 source, u32 type, u32 id, u32 severity, i32 length, const char* message,
                            const void* user);

// --- State functions (GL context of the calling thread) ---
void gl_set_clear_color(Vec4 color);
void gl_set_viewport(i32 x, i32 y, i32 w, i32 h); // w, h at least 1
void gl_set_viewport_rect(Vec4i rect);
void gl_set_viewport_size(Vec2i size);
void gl_get_viewport_size(Vec2i* out);
Vec4i gl_get_viewport();
void gl_set_depth_test(bool enable);
void gl_set_depth_write(bool enable);
void gl_set_depth_func(DepthFunc func); // a value outside the enum makes no call
void gl_set_polygon_offset(r32 factor, r32 units);
void gl_set_face_culling(bool enable);
void gl_set_front_face(bool counterClockwise);
void gl_set_blend(bool enable, BlendFactor source, BlendFactor destination);
void gl_clear_all();
void gl_clear_depth_buffer();
void gl_finish();
void gl_enable_multisample();
void gl_draw_to_back_buffer();
void gl_draw_to_stereo_eye(StereoEye eye);
void gl_dispatch_compute(i32 x, i32 y, i32 z);
void gl_set_seamless_cube_maps(bool enable);
void gl_set_program_point_size(bool enable);
void gl_set_clip_control(ClipOrigin origin, ClipDepth depth);
void gl_set_clear_depth(r32 value);
void gl_set_draw_buffers(u32 mask); // bit i = GL_COLOR_ATTACHMENT0 + i
void gl_memory_barrier(BarrierBits bits);
std::string gl_get_error_string();
u32 gl_get_draw_framebuffer();

// The render thread's fixed state: depth test on, culling off, blending off,
// seamless cube maps, lower-left/zero-to-one clip control, clear depth 0,
// depth function greater-or-equal (reversed depth), multisampling when asked.
void gl_set_render_thread_state(bool multisample);

// GL enum of a blend factor; any other value aborts with "Invalid enum value".
u32 gl_blend_factor_enum(BlendFactor factor);

} // namespace Kavo
