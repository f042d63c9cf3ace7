#pragma once
// GL context and render target for the drawing tests: the graphics tests'
// headless context (gl_test_env.h: one OpenGL 4.5 core context per test
// process on EGL's surfaceless platform, Mesa llvmpipe, no X server;
// KAVO_REQUIRE_GL) and an RGBA8 target with depth to draw into and read back.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/target/target.h"
#include "graphics/texture/texture.h"

namespace Kavo::test {

inline std::vector<u8> read_test_font(const char* name = "DejaVuSans.ttf") {
    const std::string path = std::string("/usr/share/fonts/truetype/dejavu/") + name;
    std::ifstream file(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// RGBA8 target with a depth-stencil attachment, cleared to a colour and to
// depth 0 (reversed depth).
struct TestTarget {
    Texture color;
    RenderTarget target;
    i32 width = 0;
    i32 height = 0;

    TestTarget(i32 w, i32 h) : width(w), height(h) {
        color = Texture::create({w, h}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                TextureWrap::ClampToEdge);
        target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    }
    void begin(Vec4 clear = {0, 0, 0, 1}) {
        target.bind();
        target.clear(clear);
    }
    void end() { target.unbind(); }
    // Row 0 is the bottom row (GL order).
    std::vector<u8> pixels() {
        std::vector<u8> data(static_cast<size_t>(width) * height * 4);
        color.download({data.data(), static_cast<i32>(data.size())});
        return data;
    }
};

struct Rgba {
    u8 r, g, b, a;
};

inline Rgba pixel_at(const std::vector<u8>& data, i32 width, i32 x, i32 y) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {data[i], data[i + 1], data[i + 2], data[i + 3]};
}

} // namespace Kavo::test
