// Shader programs, values and the factory on a real context: sharing, the
// uniform caches, unit hand-out, storage buffers, defines, broken shaders
// ending the process, hot reload from disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/target/target.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

// Each test gets its own folder, factory and meshes, so program counts start from zero and file
// names such as solid can be used again. The members are constructed before SetUp runs, and so
// before the GL requirement is checked.
class ShaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        KAVO_REQUIRE_GL();
        dir = test::make_temp_dir("shaders");
        // Has to be read before the working folder changes, as TearDown restores from it.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir); // shaders that are not embedded load from the working folder
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp left early; previous is then still empty and
        // there is no folder to go back to.
        if (!previous.empty()) {
            std::filesystem::current_path(previous);
        }
    }

    // Writes into the folder that is also the working folder, so a shader requested as "solid"
    // finds solid.vert and solid.frag here.
    void file(const std::string& name, const std::string& text) { test::write_file(dir + "/" + name, text); }

    // Draws the full-screen triangle with the shader into a 1 x 1 RGBA target and returns the pixel.
    std::vector<u8> draw_pixel(Shader& shader) {
        Texture color = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA,
                                        TextureFilter::Nearest, TextureWrap::ClampToEdge);
        RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
        auto tri = meshes.instanceVertTex("full_render_quad");
        target.bind();
        // Cleared to zero alpha, while the shaders here write alpha 1, so a draw that did nothing
        // cannot pass for a black pixel.
        target.clear({0, 0, 0, 0});
        gl_set_depth_test(false);
        tri->draw(shader);
        // Depth testing is state of the context, not of the target, so it is switched on again for
        // whatever draws next.
        gl_set_depth_test(true);
        target.unbind();
        std::vector<u8> px(4);
        color.download({px.data(), 4});
        return px;
    }

    std::string dir;
    std::filesystem::path previous;
    ShaderFactory factory;
    MeshFactory meshes;
};

// Has no #version line, like the other sources written here. GLSL would then fall back to 1.10,
// which has no layout qualifiers, so the loading code has to supply the line.
const char* kVert =
    "layout(location = 0) in vec3 vertex_pos;\nvoid main() { gl_Position = vec4(vertex_pos, 1.0); }\n";

TEST_F(ShaderTest, SameRequestSharesOneProgramWithSeparateCaches) {
    file("solid.vert", kVert);
    file("solid.frag", "uniform vec4 c;\nout vec4 color;\nvoid main() { color = c; }\n");
    Shader a = factory.instanceVertFrag("solid", {}, {});
    // Naming both stages gives the same request as the single name above, which stands for the
    // vertex and the fragment file alike.
    Shader b = factory.instanceVertFrag("solid", "solid", {}, {});
    EXPECT_EQ(a.getProgram(), b.getProgram());
    EXPECT_EQ(factory.cachedProgramCount(), 1u);
    a.setVec4("c", {1, 0, 0, 1});
    b.setVec4("c", {0, 0, 1, 1});
    // b was set after a, yet a still draws red. GL keeps uniform values in the program, which both
    // share, so each Shader has to apply its own values when it draws.
    EXPECT_EQ(draw_pixel(a), (std::vector<u8>{255, 0, 0, 255}));
    EXPECT_EQ(draw_pixel(b), (std::vector<u8>{0, 0, 255, 255}));
    // The same name set twice keeps the last value.
    a.setVec4("c", {0, 1, 0, 1});
    EXPECT_EQ(draw_pixel(a), (std::vector<u8>{0, 255, 0, 255}));
    // The define changes nothing in the code, but the lists of defines are part of what identifies
    // a program, so a second one is built.
    Shader other = factory.instanceVertFrag("solid", {"#define UNUSED 1"}, {});
    EXPECT_NE(other.getProgram(), a.getProgram());
    EXPECT_EQ(factory.cachedProgramCount(), 2u);
}

TEST_F(ShaderTest, VertexDefinesReachTheFragmentStageOnlyWithoutItsOwnList) {
    file("defs.vert", kVert);
    file("defs.frag", "out vec4 color;\nvoid main() {\n#ifdef RED\ncolor = vec4(1, 0, 0, 1);\n#else\ncolor = "
                      "vec4(0, 1, 0, 1);\n"
                      "#endif\n}\n");
    // With an empty fragment list the vertex defines are used for both stages, so RED is set in
    // the fragment code.
    Shader red = factory.instanceVertFrag("defs", {"#define RED 1"}, {});
    EXPECT_EQ(draw_pixel(red), (std::vector<u8>{255, 0, 0, 255}));
    // A fragment list that is not empty replaces the vertex list instead of adding to it: RED is
    // now unknown there and the #else branch gives green.
    Shader green = factory.instanceVertFrag("defs", {"#define RED 1"}, {"#define OTHER 1"});
    EXPECT_EQ(draw_pixel(green), (std::vector<u8>{0, 255, 0, 255}));
}

TEST_F(ShaderTest, PreprocessorLoopsUnrollIntoTheProgram) {
    file("loop.vert", kVert);
    file("loop.frag",
         "#define N 3\nuniform float v[N];\nout vec4 color;\nvoid main() {\nfloat s = 0.0;\n#for($i, 0, N)\n"
         "s += v[$i];\n#endfor\ncolor = vec4(s, 0, 0, 1);\n}\n");
    Shader s = factory.instanceVertFrag("loop", {}, {});
    s.setFloatArray("v", {0.25f, 0.25f, 0.25f});
    // The loop unrolls to v[0], v[1] and v[2], so s is 0.75 and the byte is 0.75 * 255 = 191.25.
    // The tolerance of 1 leaves room for rounding.
    EXPECT_NEAR(draw_pixel(s)[0], 191, 1);
}

TEST_F(ShaderTest, TexturesTakeUnitsInOrderAndGiveThemBack) {
    file("tex.vert", kVert);
    file("tex.frag",
         "uniform sampler2D a;\nuniform sampler2D b;\nuniform sampler2D c;\nuniform sampler2D list[2];\n"
         "out vec4 color;\nvoid main() { color = vec4(texture(a, vec2(0.5)).r, texture(b, vec2(0.5)).r + "
         "texture(c, vec2(0.5)).r + texture(list[0], vec2(0.5)).r, texture(list[1], vec2(0.5)).r, 1.0); }\n");
    auto solid = [](u8 r) {
        Texture t = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
        const u8 px[4] = {r, 0, 0, 255};
        t.uploadBytes({px, 4});
        return t;
    };
    Shader s = factory.instanceVertFrag("tex", {}, {});
    // The textures are temporaries, so the pixel read at the end is right only if the shader keeps
    // them alive past these calls.
    s.setTexture("a", solid(200));
    s.setTexture("b", solid(1));
    s.setTexture("c", solid(2));
    // The second slot is an empty Texture. It takes no unit, which is why four units are in use
    // below and not five.
    s.setTextures("list", {solid(3), Texture()});
    s.bind();
    EXPECT_EQ(texture_units_taken(), 4);
    // Starts at -1, which is no unit, so a query that writes nothing is noticed.
    GLint units[2] = {-1, -1};
    glGetUniformiv(s.getProgram()->programName(), s.getLocation("list[0]"), &units[0]);
    glGetUniformiv(s.getProgram()->programName(), s.getLocation("list[1]"), &units[1]);
    EXPECT_EQ(units[0], 3);
    EXPECT_EQ(units[1], 0);
    s.unbind();
    EXPECT_EQ(texture_units_taken(), 0);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    // Red from a, green from b + c + list[0], blue from the empty list slot (unit 0, which holds a).
    EXPECT_EQ(draw_pixel(s), (std::vector<u8>{200, 6, 200, 255}));
}

TEST_F(ShaderTest, MissingUniformsAreCachedAndIgnored) {
    file("solid.vert", kVert);
    file("solid.frag", "uniform vec4 c;\nout vec4 color;\nvoid main() { color = c; }\n");
    Shader s = factory.instanceVertFrag("solid", {}, {});
    // Setting a name the program lacks must be harmless: its location is -1, and GL ignores
    // uniform writes to that location.
    s.setFloat("no_such_uniform", 1.0f);
    s.setFloat("another_missing", 2.0f);
    EXPECT_EQ(s.getLocation("no_such_uniform"), -1);
    s.setVec4("c", {0, 0, 0, 1});
    EXPECT_EQ(draw_pixel(s), (std::vector<u8>{0, 0, 0, 255}));
}

TEST_F(ShaderTest, ComputeDispatchWritesAStorageBufferAndLeavesNothingBound) {
    file("fill.comp",
         "layout(local_size_x = 4) in;\nlayout(std430, binding = 1) buffer Out { int values[]; };\n"
         "uniform int base;\nvoid main() { values[gl_GlobalInvocationID.x] = base + "
         "int(gl_GlobalInvocationID.x); }\n");
    Shader s = factory.instanceCompute("fill", {});
    Ssbo unused(16);
    // Room for 8 ints: two groups of local size 4 make 8 invocations, each writing the element of
    // its own global index.
    Ssbo out(8 * 4);
    s.setStorageBuffer(unused, 3);
    s.setStorageBuffer(out, 1); // drops binding 3
    s.setInt("base", 10);
    s.dispatchCompute(2, 1, 1);
    // Shader writes to a storage buffer are not ordered against later reads. Without the barrier
    // the read-back could return old contents.
    gl_memory_barrier(kBarrierAll);
    std::vector<i32> values(8);
    glGetNamedBufferSubData(out.name(), 0, 32, values.data());
    EXPECT_EQ(values, (std::vector<i32>{10, 11, 12, 13, 14, 15, 16, 17}));
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(texture_units_taken(), 0);
    GLint bound = -1;
    glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 3, &bound);
    // Asks only that this buffer is gone from binding 3, not that the binding is zero.
    EXPECT_NE(static_cast<u32>(bound), unused.name());
}

TEST_F(ShaderTest, EmbeddedSourcesRecordTheirSourceTreePath) {
    // Built without the factory, so the file names carry their extensions, which the factory
    // otherwise adds.
    auto handle = std::make_shared<ShaderHandleVertFrag>("copy.vert", "copy.frag", std::vector<std::string>{},
                                                         std::vector<std::string>{});
    EXPECT_NE(handle->getVertSourcePath().find("resources/shaders/copy.vert"), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a "begins with" check.
    EXPECT_EQ(handle->getVertCurrentSource().rfind("#version 450\n", 0), 0u);
    file("disk.vert", kVert);
    file("disk.frag", "out vec4 color;\nvoid main() { color = vec4(1); }\n");
    auto disk = std::make_shared<ShaderHandleVertFrag>("disk.vert", "disk.frag", std::vector<std::string>{},
                                                       std::vector<std::string>{});
    EXPECT_EQ(disk->getVertSourcePath(), "disk.vert");
}

TEST_F(ShaderTest, BrokenShaderEndsTheProcessWithItsLog) {
    // Re-run in a fresh process rather than a fork: a forked child has lost
    // the GL driver's threads, which its exit-time clean-up expects.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    file("broken.vert", kVert);
    file("broken.frag", "out vec4 color;\nvoid main() { color = undefined_thing; }\n");
    // The statement runs in a child process, so the exit does not end the test and this factory
    // never holds the broken program. That is why the same request can be repeated below to look
    // for another part of the log.
    EXPECT_EXIT(factory.instanceVertFrag("broken", {}, {}), ::testing::ExitedWithCode(1),
                "Fragment shader compilation failed");
    EXPECT_EXIT(factory.instanceVertFrag("broken", {}, {}), ::testing::ExitedWithCode(1), "undefined_thing");
    EXPECT_EXIT(factory.instanceCompute("missing_everywhere", {}), ::testing::ExitedWithCode(1),
                "Error reading shader: missing_everywhere.comp");
}

TEST_F(ShaderTest, ReloadRebuildsFromDiskAndKeepsWorkingCodeOnFailure) {
    file("hot.vert", kVert);
    file("hot.frag", "out vec4 color;\nvoid main() { color = vec4(1, 0, 0, 1); }\n");
    Shader s = factory.instanceVertFrag("hot", {}, {});
    s.setVec4("unused", {0, 0, 0, 0});
    // The cast is valid because the program came from instanceVertFrag. The handle stays the same
    // object over all reloads, so s needs no new request.
    auto* handle = static_cast<ShaderHandleVertFrag*>(s.getProgram());
    EXPECT_EQ(draw_pixel(s), (std::vector<u8>{255, 0, 0, 255}));

    // Reloads on a clock of the test's own: the gate is 0.1 s after the previous reload or creation.
    const r64 t = time_now_seconds() + 1.0;
    file("hot.frag", "out vec4 color;\nvoid main() { color = vec4(0, 1, 0, 1); }\n");
    handle->reloadShader(t);
    // A second call within 0.1 s does nothing.
    file("hot.frag", "out vec4 color;\nvoid main() { color = vec4(0, 0, 1, 1); }\n");
    // 0.09 s after the last reload is still inside the gate, so the blue version on disk is never
    // picked up.
    handle->reloadShader(t + 0.09);
    EXPECT_TRUE(handle->consumeReloaded());
    // Reading the flag clears it, so one reload is reported once.
    EXPECT_FALSE(handle->consumeReloaded());
    EXPECT_EQ(draw_pixel(s), (std::vector<u8>{0, 255, 0, 255}));

    file("hot.frag", "out vec4 color;\nvoid main() { color = broken; }\n");
    handle->reloadShader(t + 1.0);
    EXPECT_TRUE(handle->consumeReloaded()); // raised even though the new code failed
    // Still green: the last program that compiled stays in use when the new source does not.
    EXPECT_EQ(draw_pixel(s), (std::vector<u8>{0, 255, 0, 255}));

    std::filesystem::remove(dir + "/hot.frag");
    handle->reloadShader(t + 2.0);
    // A file that cannot be read raises no flag, unlike one that was read and failed to compile.
    EXPECT_FALSE(handle->consumeReloaded());
}

} // namespace
} // namespace Kavo
