// Meshes on a real context: factory sharing, generators, OBJ files and
// drawing with a bound shader.
#include <gtest/gtest.h>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/target/target.h"

namespace Kavo {
namespace {

// GoogleTest builds a new fixture for each test, so each test has its own factory and no mesh is
// shared from one test to the next.
class MeshTest : public ::testing::Test {
protected:
    void SetUp() override {
        KAVO_REQUIRE_GL();
        dir = test::make_temp_dir("obj");
    }
    // Writes the text into the test's temporary directory and returns the full path, so a call can
    // stand directly as the path argument of instance_obj.
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        test::write_file(path, text);
        return path;
    }
    MeshFactory factory;
    std::string dir;
};

TEST_F(MeshTest, NamedMeshesAreSharedWhileHeld) {
    auto a = factory.instanceVertTex("full_render_quad");
    auto b = factory.instanceVertTex("full_render_quad");
    // Compares the pointers: both requests must return the same object, not two equal meshes.
    EXPECT_EQ(a, b);
    // Despite the name there are three vertices, not the four or six of a quad.
    EXPECT_EQ(a->getVertexCount(), 3);
    MeshHandleBase* first = a.get();
    a.reset();
    b.reset();
    // Once all holders have let go, asking for the name again must still give a mesh.
    auto c = factory.instanceVertTex("full_render_quad");
    EXPECT_NE(c, nullptr);
    (void)first;
    EXPECT_EQ(factory.instanceVert("sphere")->getVertexCount(), 24576);
    // 12 edges with two end points each.
    EXPECT_EQ(factory.instanceLines("cube")->getVertexCount(), 24);
}

// One generator with the exact key and vertex count expected of it.
struct GeneratorCase {
    MeshGenerator generator;
    const char* key;
    i32 vertices;
};

TEST_F(MeshTest, GeneratorsHaveTheirKeysAndVertexCounts) {
    // A grid of half-size 5 has 11 lines each way with 2 ends each: 11 * 2 * 2 = 44. With 50 and a
    // step of 10 there are 101 lines each way, less the 11 at multiples of 10: 90 * 2 * 2 = 360.
    // Keys print floats with six decimals and flags as 0 or 1. The board's key puts its second
    // argument first, and the cylinder's key shares the sphere's prefix but has a third number.
    const GeneratorCase cases[] = {
        {MeshGenerator::grid(0.1f, 50, 10), "grid_0.100000_50_10", 360},
        {MeshGenerator::grid(1.0f, 5, 0), "grid_1.000000_5_0", 44},
        {MeshGenerator::calibrationSphere(18, 36), "calibration_sphere_generator_18_36", 2664},
        {MeshGenerator::equirectangularSphere(20, 40), "equirectangular_sphere_generator_20_40", 1680},
        {MeshGenerator::camera(90.0f, 1.5f, 1.0f, false), "camera_90.000000_1.500000_1.000000_0", 20},
        {MeshGenerator::camera(90.0f, 1.5f, 1.0f, true), "camera_90.000000_1.500000_1.000000_1", 28},
        {MeshGenerator::calibrationBoard(4, 3, 0.5f), "calibration_board_3_4_0.500000", 4 * 3 * 4 + 8 + 6},
        {MeshGenerator::calibrationCylinder(3, 8, 1.0f), "calibration_sphere_generator_3_8_1.000000",
         2 * 9 * 4 + 9 * 2},
        {MeshGenerator::focusIndicator(), "focus_indicator", 4},
    };
    for (const GeneratorCase& c : cases) {
        EXPECT_EQ(mesh_generator_key(c.generator), c.key);
        auto mesh = factory.instanceGenerated(c.generator);
        ASSERT_NE(mesh, nullptr) << c.key;
        EXPECT_EQ(mesh->getVertexCount(), c.vertices) << c.key;
    }
    MeshGenerator bad;
    // A kind outside the known generators must give a null mesh, not a crash or an empty mesh.
    bad.kind = static_cast<MeshGeneratorKind>(7);
    EXPECT_EQ(factory.instanceGenerated(bad), nullptr);
}

TEST_F(MeshTest, CameraGlyphWithZeroAspectStaysFinite) {
    std::vector<r32> lines;
    // Calls the generator directly so that its raw coordinates can be checked. Dividing by the
    // zero aspect would put an infinity or NaN among them.
    generate_camera_lines(90.0f, 0.0f, 1.0f, false, &lines);
    for (r32 v : lines) {
        ASSERT_TRUE(std::isfinite(v));
    }
}

TEST_F(MeshTest, ObjTrianglesQuadsAndLargerFacesBecomeTriangles) {
    const std::string path = file("shape.obj", "# comment\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1.5 0\n"
                                               "f 1 2 3\nf 1 2 3 4\nf 1 2 3 5 4\n");
    std::shared_ptr<MeshHandleBase> mesh;
    std::vector<ObjTriangle> triangles;
    ASSERT_TRUE(instance_obj(path, "mesh", &mesh, &triangles));
    ASSERT_NE(mesh, nullptr);
    // 1 + 2 + 3 triangles: the pentagon is kept as a fan.
    EXPECT_EQ(mesh->getVertexCount(), 18);
    // Triangles keep the order of the faces: 0 is the first face, 1 and 2 the quad, 3 to 5 the
    // pentagon. Each p holds three corners of x, y, z, so corner k starts at p[3 * k].
    ASSERT_EQ(triangles.size(), 6u);
    // Quad 1 2 3 4 -> (1, 2, 3) and (3, 4, 1).
    EXPECT_EQ(triangles[2].p[0], 1.0f);
    EXPECT_EQ(triangles[2].p[1], 1.0f); // corner 3 = (1, 1, 0)
    EXPECT_EQ(triangles[2].p[3], 0.0f); // corner 4 = (0, 1, 0)
    // Pentagon 1 2 3 5 4 -> fan (1,2,3) (1,3,5) (1,5,4).
    EXPECT_EQ(triangles[4].p[6], 0.5f);
    EXPECT_EQ(triangles[4].p[7], 1.5f);
}

TEST_F(MeshTest, ObjTextureCoordinatesOnlyWhenAFaceHasAllOfThem) {
    std::shared_ptr<MeshHandleBase> mesh;
    // The last corner, a plain 3, has no texture index, so the whole mesh falls back to positions
    // only.
    ASSERT_TRUE(
        instance_obj(file("a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nf 1/1 2/2 3\n"), "mesh", &mesh));
    EXPECT_NE(dynamic_cast<MeshHandleVert*>(mesh.get()), nullptr);
    // Each corner also names normal 1, though the file has no vn line. Loading still succeeds, and
    // the normal index does not change the mesh type.
    ASSERT_TRUE(instance_obj(
        file("b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1/1 2/2/1 3/3/1\n"), "mesh", &mesh));
    EXPECT_NE(dynamic_cast<MeshHandleVertTex*>(mesh.get()), nullptr);
}

TEST_F(MeshTest, ObjOutOfRangeIndicesAndUnreadableFilesFail) {
    std::shared_ptr<MeshHandleBase> mesh;
    // Indices count from 1, so 0 is invalid and 9 is past the three vertices. Negative indices,
    // which OBJ allows as relative ones, are refused too.
    for (const char* face : {"f 0 1 2\n", "f -1 1 2\n", "f 1 2 9\n"}) {
        EXPECT_FALSE(instance_obj(file("bad.obj", std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\n") + face), "mesh", &mesh))
            << face;
        EXPECT_EQ(mesh, nullptr);
    }
    EXPECT_FALSE(instance_obj(dir + "/does_not_exist.obj", "mesh", &mesh));
    EXPECT_EQ(mesh, nullptr);
    // Only vertices: success without a mesh.
    EXPECT_TRUE(instance_obj(file("points.obj", "v 1 2 3\n"), "mesh", &mesh));
    // A true result does not promise a mesh, so callers must check the pointer as well.
    EXPECT_EQ(mesh, nullptr);
}

TEST_F(MeshTest, ObjMalformedVerticesKeepIndicesAligned) {
    std::vector<ObjTriangle> triangles;
    std::shared_ptr<MeshHandleBase> mesh;
    // A line with two or four numbers still takes up its place as a vertex at the origin. If it
    // were dropped, later vertices would move down and faces would point at the wrong corners. In
    // "3x" the number is read and the letter ignored, so the third vertex is (1, 2, 3).
    ASSERT_TRUE(parse_obj_text("v 1 2\nv 1 2 3 4\nv 1 2 3x\nf 1 2 3\n", &mesh, &triangles));
    ASSERT_EQ(triangles.size(), 1u);
    EXPECT_EQ(triangles[0].p[0], 0.0f);
    EXPECT_EQ(triangles[0].p[3], 0.0f);
    EXPECT_EQ(triangles[0].p[6], 1.0f);
    EXPECT_EQ(triangles[0].p[8], 3.0f);
}

TEST_F(MeshTest, MismatchedSlicesAbortBeforeUpload) {
    const std::vector<r32> p(9, 0.0f);
    const std::vector<r32> t(4, 0.0f);
    // Nine floats are three positions, but four floats are only two texture coordinates.
    // EXPECT_DEATH runs the constructor in a child process, so the test continues after the abort.
    // The expected message contains the source path and must follow that file if it moves.
    EXPECT_DEATH(MeshHandleVertTex({p.data(), 9}, {t.data(), 4}, MeshPrimitive::Triangles),
                 "Assertion failed: src/graphics/mesh/mesh_handle.cpp");
    const std::vector<r32> uv(6, 0.0f);
    const std::vector<r32> n(6, 0.0f);
    const std::vector<r32> g(12, 0.0f);
    // Here the normals are the mismatch: 6 floats make two normals for three positions.
    EXPECT_DEATH(MeshHandleVertTexNormTang({p.data(), 9}, {uv.data(), 6}, {n.data(), 6}, {g.data(), 12},
                                           MeshPrimitive::Triangles),
                 "Assertion failed: src/graphics/mesh/mesh_handle.cpp");
}

TEST_F(MeshTest, CubeDrawnWithDepthCoversTheTarget) {
    ShaderFactory shaders;
    Shader s = shaders.instanceVertFrag("focus_indicator", {}, {});
    // Halving the cube keeps the border of the target clear, so the test can tell a drawn cube
    // from a target filled all over.
    s.setMat4("mvp", Mat4::scale({0.5f, 0.5f, 0.5f}));
    s.setVec3("focus_pos", {0, 0, 0});
    s.setVec4("line_color", {1, 1, 1, 1});
    auto cube = factory.instanceVert("cube");
    Texture color = Texture::create({8, 8}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                    TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    target.bind();
    target.clear({0, 0, 0, 0});
    cube->draw(s); // reversed depth: fragments at depth >= 0 pass against the cleared 0
    target.unbind();
    std::vector<u8> px(8 * 8 * 4);
    color.download({px.data(), static_cast<i32>(px.size())});
    // Pixel (4, 4) has its centre at 0.125 in clip space, inside the cube, and pixel (0, 0) at
    // -0.875, outside it. Four bytes a pixel, so the index picks the red byte.
    EXPECT_EQ(px[(4 * 8 + 4) * 4], 255); // centre covered
    EXPECT_EQ(px[0], 0);                 // corner outside the half-size cube
}

TEST_F(MeshTest, EmptyMeshDrawsNothing) {
    // A null pointer with length 0 is valid input and gives a mesh object, not null.
    auto empty = factory.instanceVertFromData({nullptr, 0}, MeshPrimitive::Triangles);
    EXPECT_EQ(empty->getVertexCount(), 0);
    ShaderFactory shaders;
    Shader s = shaders.instanceVertFrag("focus_indicator", {}, {});
    // OpenGL keeps errors until they are read. Emptying them first means that the check after the
    // draw reports only what the draw raised.
    while (!gl_get_error_string().empty()) {
    }
    empty->draw(s);
    EXPECT_EQ(gl_get_error_string(), "");
}

} // namespace
} // namespace Kavo
