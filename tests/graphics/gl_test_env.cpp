/*
 * Gives a test process its OpenGL context, made on first use and kept in function-local statics,
 * plus image encoders and small file helpers. The context comes from EGL with no display server or
 * from a hidden GLFW window, and on both paths it is made current before GL is loaded and the
 * render-thread state is set. Failures pass through one function that stores and prints the
 * reason; the headless path then returns false, while the window path aborts.
 */
#include "gl_test_env.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "graphics/gl/gl_context.h"
#include "graphics/gl/global.h"
#include "utils/temp_folder.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace Kavo::test {

namespace {

constexpr EGLint kSize = 64;

// Creation is tried once, so after a failed attempt later gl_test_context() calls return false
// without writing here, and the first reason stays readable.
std::string gError;

const char* egl_error_name(EGLint code) {
    switch (code) {
    case EGL_SUCCESS:
        return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
        return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
        return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
        return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
        return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
        return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
        return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY:
        return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
        return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER:
        return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
        return "EGL_BAD_SURFACE";
    default:
        return "EGL error";
    }
}

// Returns false in every case, so a caller can report and leave with one return statement.
bool fail(const std::string& what) {
    gError = what;
    std::fprintf(stderr, "%s\n", what.c_str());
    return false;
}

bool egl_fail(const char* what) {
    // eglGetError() reports on the latest EGL call of this thread and resets the code, so it is
    // read before anything else.
    const EGLint code = eglGetError();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(code));
    return fail(std::string(what) + " (" + egl_error_name(code) + ", " + hex + ")");
}

struct Headless {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    // Set after the last step succeeds. A creation that stops halfway leaves earlier handles
    // filled in, so callers test this flag and not the handles.
    bool made = false;
};

// OpenGL 4.5 core on Mesa's surfaceless EGL platform, with a pbuffer as the
// default framebuffer so that tests of it behave as with a window.
bool create_headless(Headless& h) {
    // Querying with EGL_NO_DISPLAY lists the client extensions, which works before a display
    // exists; null means EGL cannot report them.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (clientExtensions == nullptr || std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless") == nullptr) {
        return fail("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless missing; client extensions: " +
                    std::string(clientExtensions ? clientExtensions : "none") + ")");
    }
    h.display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (h.display == EGL_NO_DISPLAY) {
        return egl_fail("eglGetPlatformDisplay(surfaceless) failed");
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(h.display, &major, &minor)) {
        return egl_fail("eglInitialize on the surfaceless platform failed");
    }
    // EGL starts each thread on OpenGL ES, so without this call eglCreateContext would not make a
    // desktop GL context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        return egl_fail("eglBindAPI(EGL_OPENGL_API) failed");
    }
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                    EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                                    EGL_DEPTH_SIZE,   24,              EGL_STENCIL_SIZE,    8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(h.display, configAttribs, &config, 1, &count)) {
        return egl_fail("eglChooseConfig failed");
    }
    // eglChooseConfig also succeeds when nothing matches. EGL has no error to report then, hence
    // fail() and not egl_fail().
    if (count < 1) {
        return fail("no EGL config with an RGBA8 pbuffer, depth 24 and stencil 8 for OpenGL");
    }
    h.context = eglCreateContext(h.display, config, EGL_NO_CONTEXT, gl_egl_context_attributes());
    if (h.context == EGL_NO_CONTEXT) {
        return egl_fail("eglCreateContext for OpenGL 4.5 core failed");
    }
    const EGLint pbufferAttribs[] = {EGL_WIDTH, kSize, EGL_HEIGHT, kSize, EGL_NONE};
    h.surface = eglCreatePbufferSurface(h.display, config, pbufferAttribs);
    if (h.surface == EGL_NO_SURFACE) {
        return egl_fail("eglCreatePbufferSurface failed");
    }
    if (!eglMakeCurrent(h.display, h.surface, h.surface, h.context)) {
        return egl_fail("eglMakeCurrent of the headless context failed");
    }
    // EGL's own lookup is passed in because this path has no GLFW window; create_test_window()
    // calls it without an argument.
    kavo_graphics_init(eglGetProcAddress);
    gl_set_render_thread_state(false);
    h.made = true;
    return true;
}

Headless& headless() {
    static Headless h;
    // Initialised once, after h, which it fills. The static makes the attempt happen a single time
    // even with several threads calling, and a failure is not retried.
    static const bool created = create_headless(h);
    (void)created;
    return h;
}

std::string glfw_error;
int glfw_errno = 0;

void on_glfw_error(int code, const char* description) {
    // Saved first, since the formatting and string allocation below may change errno.
    glfw_errno = errno;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%05x", static_cast<unsigned>(code));
    glfw_error = std::string(description ? description : "?") + " (GLFW " + hex + ")";
}

// Says which display was tried and why the connection failed, so that a
// failure can be understood rather than retried.
std::string display_failure(const char* step) {
    const char* display = std::getenv("DISPLAY");
    const char* auth = std::getenv("XAUTHORITY");
    std::string text = std::string(step) + " failed: ";
    if (display == nullptr || *display == '\0') {
        text += "DISPLAY is not set; window tests need an X server (scripts/test.sh runs the tests "
                "labelled 'display' under Xvfb)";
    } else {
        text += std::string("X display \"") + display + "\"";
        text += auth ? std::string(", XAUTHORITY \"") + auth + "\"" : std::string(", no XAUTHORITY");
    }
    text += ": " + (glfw_error.empty() ? std::string("no error reported") : glfw_error);
    if (glfw_errno != 0) {
        text += std::string("; last system error: ") + std::strerror(glfw_errno);
    }
    return text;
}

GLFWwindow* create_test_window() {
    // GLFW accepts the callback before glfwInit(), which lets it catch the errors of glfwInit()
    // itself.
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) {
        fail(display_failure("glfwInit"));
        return nullptr;
    }
    gl_set_window_hints();
    // Set after gl_set_window_hints() so that this value is the one in force when the window is
    // created.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(kSize, kSize, "kavo graphics test", nullptr, nullptr);
    if (w == nullptr) {
        fail(display_failure("glfwCreateWindow"));
        return nullptr;
    }
    glfwMakeContextCurrent(w);
    kavo_graphics_init();
    gl_set_render_thread_state(false);
    return w;
}

} // namespace

bool gl_test_context() {
    Headless& h = headless();
    if (!h.made) {
        return false;
    }
    // Rebinds when a test has left another context, or none, current on this thread. A context can
    // be current on one thread at a time, so a second thread fails here while the first still
    // holds it.
    if (eglGetCurrentContext() != h.context && !eglMakeCurrent(h.display, h.surface, h.surface, h.context)) {
        return egl_fail("eglMakeCurrent of the headless context failed");
    }
    gError.clear();
    return true;
}

const std::string& gl_test_context_error() {
    return gError;
}

GLFWwindow* gl_test_window() {
    static GLFWwindow* window = create_test_window();
    if (window == nullptr) {
        std::abort();
    }
    return window;
}

// Rows are tightly packed, so rgba must hold width * height * 4 bytes: a 2 x 3 image needs 24. The
// callback appends, which works however many pieces stb delivers.
std::vector<u8> encode_png(i32 width, i32 height, const std::vector<u8>& rgba) {
    std::vector<u8> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* v = static_cast<std::vector<u8>*>(context);
            const u8* bytes = static_cast<const u8*>(data);
            v->insert(v->end(), bytes, bytes + size);
        },
        &out, width, height, 4, rgba.data(), width * 4);
    return out;
}

// JPEG has no alpha, so stb ignores the fourth channel; the size rule of encode_png applies here
// too.
std::vector<u8> encode_jpeg(i32 width, i32 height, const std::vector<u8>& rgba) {
    std::vector<u8> out;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* v = static_cast<std::vector<u8>*>(context);
            const u8* bytes = static_cast<const u8*>(data);
            v->insert(v->end(), bytes, bytes + size);
        },
        &out, width, height, 4, rgba.data(), 90);
    return out;
}

namespace {
// Folders made by make_temp_dir, removed when the test program ends.
} // namespace

std::string make_temp_dir(const char* tag) {
    static std::mutex mutex;
    // Lets one thread at a time create a folder.
    std::lock_guard lock(mutex);
    return test::make_process_temp_folder(tag);
}

void write_file(const std::string& path, const std::string& bytes) {
    // Binary mode keeps line endings as given, and an existing file is replaced.
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace Kavo::test
