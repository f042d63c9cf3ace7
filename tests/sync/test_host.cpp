#include "test_host.h"

#include <EGL/egl.h>

#include "gl_test_env.h"
#include "utils/thread.h"

namespace Kavo::test {

TestHost::TestHost() {
    placeholder = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                  TextureWrap::ClampToEdge);
    const u8 black[4] = {0, 0, 0, 1};
    placeholder.uploadBytes({black, 4});
}

TestHost::~TestHost() = default;

ImageTransferApi* TestHost::getVideoCaptureWithOwner(const Uuid& uuid) {
    if (uuid.isNil()) {
        return nullptr;
    }
    auto it = captures.find(uuid.low());
    return it == captures.end() ? nullptr : it->second;
}

// Shares with the context the calling thread draws with: the tests' headless
// EGL context when that is current, otherwise the test window's. Objects made
// on one and read on a worker of the other would be names of another share
// group (a read-back of all zeros).
std::unique_ptr<GlContext> TestHost::createSharedContext() {
    const EGLContext current = eglGetCurrentContext();
    if (current != EGL_NO_CONTEXT) {
        return GlContext::New::createSharedEgl(eglGetCurrentDisplay(), current);
    }
    return GlContext::New::create(gl_test_window());
}

bool render_thread_with_gl() {
    if (!gl_test_context()) {
        return false;
    }
    static const bool named = [] {
        set_thread_info("Kavo Render", thread_role_render);
        return true;
    }();
    return named;
}

std::vector<u8> read_rgba(Texture texture) {
    const i32 w = texture.getWidth();
    const i32 h = texture.getHeight();
    const bool rgb = texture.getFormat() == TextureFormat::RGB;
    std::vector<u8> raw(static_cast<size_t>(w) * h * (rgb ? 3 : 4));
    texture.download({raw.data(), static_cast<i32>(raw.size())});
    if (!rgb) {
        return raw;
    }
    std::vector<u8> out(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        out[i * 4] = raw[i * 3];
        out[i * 4 + 1] = raw[i * 3 + 1];
        out[i * 4 + 2] = raw[i * 3 + 2];
        out[i * 4 + 3] = 255;
    }
    return out;
}

} // namespace Kavo::test
