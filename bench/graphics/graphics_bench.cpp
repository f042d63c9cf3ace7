// Frame-rate figures of the graphics foundation on the current GL driver
// (llvmpipe in CI): uploading a 1920 x 1080 RGBA frame, and drawing a
// full-screen textured triangle into a 1920 x 1080 target. Each iteration
// ends with glFinish so the figure is the GPU-side cost, reported as frames
// per second ("items_per_second"). Upload and draw run beside their baselines
// (BM_*BesideRawGl): the same GL work called directly, without the framework,
// timed in the same iterations (ours_us, base_us, ratio).
//
//   ./graphics_bench    (headless EGL context: no display needed)
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_pair.h"
#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/target/target.h"

namespace {

using namespace Kavo;

constexpr Vec2i kFrame{1920, 1080};

std::vector<u8> frame_bytes() {
    std::vector<u8> px(static_cast<size_t>(kFrame.x) * kFrame.y * 4);
    for (size_t i = 0; i < px.size(); ++i) {
        px[i] = static_cast<u8>(i * 7);
    }
    return px;
}

void BM_UploadRgbaFrameThroughPbo(benchmark::State& state) {
    if (!test::gl_test_context()) {
        state.SkipWithError(test::gl_test_context_error().c_str());
        return;
    }
    Texture t = Texture::create(kFrame, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                TextureWrap::ClampToEdge);
    const std::vector<u8> px = frame_bytes();
    Pbo pbo(PboKind::Unpack, static_cast<i64>(px.size()));
    for (auto _ : state) {
        void* mapped = pbo.map(BufferAccess::Write);
        std::memcpy(mapped, px.data(), px.size());
        pbo.unmap();
        t.uploadFromPbo(pbo);
        gl_finish();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<i64>(px.size()));
}
BENCHMARK(BM_UploadRgbaFrameThroughPbo)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Baselines: the same GL work called directly, in the same iterations ----

GLuint raw_texture() {
    GLuint t = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &t);
    glTextureStorage2D(t, 1, GL_RGBA8, kFrame.x, kFrame.y);
    glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return t;
}

// Texture::uploadBytes beside one glTextureSubImage2D of the same bytes into
// a plain texture of the same size and format.
void BM_UploadBesideRawGl(benchmark::State& state) {
    if (!test::gl_test_context()) {
        state.SkipWithError(test::gl_test_context_error().c_str());
        return;
    }
    Texture t = Texture::create(kFrame, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                TextureWrap::ClampToEdge);
    const GLuint raw = raw_texture();
    const std::vector<u8> px = frame_bytes();
    kavo_bench::run_pair(
        state,
        [&] {
            t.uploadBytes({px.data(), static_cast<i32>(px.size())});
            gl_finish();
            return glGetError() == GL_NO_ERROR;
        },
        [&] {
            glTextureSubImage2D(raw, 0, 0, 0, kFrame.x, kFrame.y, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            glFinish();
            return glGetError() == GL_NO_ERROR;
        });
    glDeleteTextures(1, &raw);
}
BENCHMARK(BM_UploadBesideRawGl)->Unit(benchmark::kMillisecond)->UseRealTime();

GLuint raw_copy_program() {
    const char* vs = "#version 450\nout vec2 uv;\nvoid main() {\n"
                     "  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
                     "  uv = p; gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n}\n";
    const char* fs = "#version 450\nin vec2 uv;\nuniform sampler2D tex;\nout vec4 color;\n"
                     "void main() { color = texture(tex, uv); }\n";
    auto stage = [](GLenum kind, const char* text) {
        const GLuint sh = glCreateShader(kind);
        glShaderSource(sh, 1, &text, nullptr);
        glCompileShader(sh);
        return sh;
    };
    const GLuint program = glCreateProgram();
    const GLuint v = stage(GL_VERTEX_SHADER, vs);
    const GLuint f = stage(GL_FRAGMENT_SHADER, fs);
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked == GL_TRUE ? program : 0;
}

// The framework's full-screen textured draw beside one full-screen triangle
// drawn with a minimal program of its own (gl_VertexID, one texture fetch)
// into a framebuffer of the same size.
void BM_DrawBesideRawGl(benchmark::State& state) {
    if (!test::gl_test_context()) {
        state.SkipWithError(test::gl_test_context_error().c_str());
        return;
    }
    Texture source = Texture::create(kFrame, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                     TextureWrap::ClampToEdge);
    const std::vector<u8> px = frame_bytes();
    source.uploadBytes({px.data(), static_cast<i32>(px.size())});
    Texture color = Texture::create(kFrame, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                    TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    ShaderFactory shaders;
    MeshFactory meshes;
    Shader copy = shaders.instanceVertFrag("copy", {}, {});
    copy.setTexture("tex", source);
    auto triangle = meshes.instanceVertTex("full_render_quad");
    const GLuint rawSource = raw_texture();
    glTextureSubImage2D(rawSource, 0, 0, 0, kFrame.x, kFrame.y, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    const GLuint rawColor = raw_texture();
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, rawColor, 0);
    GLuint vao = 0;
    glCreateVertexArrays(1, &vao);
    const GLuint program = raw_copy_program();
    if (program == 0) {
        state.SkipWithError("the baseline's program did not link");
        return;
    }
    gl_set_depth_test(false);
    kavo_bench::run_pair(
        state,
        [&] {
            target.bind();
            triangle->draw(copy);
            target.unbind();
            gl_finish();
            return glGetError() == GL_NO_ERROR;
        },
        [&] {
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glViewport(0, 0, kFrame.x, kFrame.y);
            glUseProgram(program);
            glBindTextureUnit(0, rawSource);
            glBindVertexArray(vao);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glBindVertexArray(0);
            glUseProgram(0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glFinish();
            return glGetError() == GL_NO_ERROR;
        });
    gl_set_depth_test(true);
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &rawSource);
    glDeleteTextures(1, &rawColor);
}
BENCHMARK(BM_DrawBesideRawGl)->Unit(benchmark::kMillisecond)->UseRealTime();

// Mip chains of a 1280 x 720 picture: the driver's (glGenerateTextureMipmap,
// what Texture::generateMipmaps called before) against the project's box pass,
// RGBA and RGB (the decoders' and the stream unpack's format), in one run.
void mipmap_chain(benchmark::State& state, TextureFormat format, bool driver) {
    if (!test::gl_test_context()) {
        state.SkipWithError(test::gl_test_context_error().c_str());
        return;
    }
    const Vec2i size{1280, 720};
    Texture t = Texture::create(size, TextureKind::Tex2d, format, TextureFilter::LinearMipmap,
                                TextureWrap::ClampToEdge);
    std::vector<u8> px(static_cast<size_t>(size.x) * size.y * 4);
    for (size_t i = 0; i < px.size(); ++i) {
        px[i] = static_cast<u8>(i * 7);
    }
    glTextureSubImage2D(t.getGlName(), 0, 0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl_finish();
    for (auto _ : state) {
        if (driver) {
            t.getTex()->generateMipmaps();
        } else {
            t.generateMipmaps();
        }
        gl_finish();
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_MipmapsDriverRgba720p(benchmark::State& state) {
    mipmap_chain(state, TextureFormat::RGBA, true);
}
void BM_MipmapsBoxPassRgba720p(benchmark::State& state) {
    mipmap_chain(state, TextureFormat::RGBA, false);
}
void BM_MipmapsDriverRgb720p(benchmark::State& state) {
    mipmap_chain(state, TextureFormat::RGB, true);
}
void BM_MipmapsBoxPassRgb720p(benchmark::State& state) {
    mipmap_chain(state, TextureFormat::RGB, false);
}
BENCHMARK(BM_MipmapsDriverRgba720p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MipmapsBoxPassRgba720p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MipmapsDriverRgb720p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MipmapsBoxPassRgb720p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
