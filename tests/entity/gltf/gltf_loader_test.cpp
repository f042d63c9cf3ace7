// The glTF loader on generated files: the three storage forms, sparse values,
// flat normals, skinning against a CPU computation, cubic splines, animation
// sampling, and malformed files refused with nothing kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "entity/gltf/gltf_fixtures.h"
#include "entity/gltf_model_loading.h"
#include "math/matrix.h"
#include "utils/file.h"
#include "utils/log_lines.h"
#include "utils/peak_memory.h"
#include "utils/temp_folder.h"
#include "utils/path.h"

namespace Kavo {
namespace {

using nlohmann::json;
using test::GltfWriter;

// Opens the writing end of a named pipe as soon as someone opens it to read,
// and closes it at once: a reader that waits for a writer gets an empty pipe
// rather than holding the test for good. At its end it opens the reading end
// itself when no one did, so its thread always ends.
class PipeWriter {
public:
    explicit PipeWriter(std::string path)
        : path_(std::move(path)), thread_([this] {
              // Blocks until some reader opens the pipe.
              const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
              if (fd >= 0) {
                  ::close(fd);
              }
          }) {}
    ~PipeWriter() {
        // Opening to read without blocking returns at once and releases a writer still waiting.
        // The descriptor is closed only after the join: the thread may not have reached its own
        // open yet, and would then wait for a reader that had already gone.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_.join();
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // The thread reads path_ through this, so the object has to stay where it was built.
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

private:
    // Must stay declared before thread_: members are initialised in this order, and the thread
    // uses the path as soon as it starts.
    std::string path_;
    std::thread thread_;
};

// Passes an empty folder, so the callers give text whose buffer is a data URI.
bool load_text(const std::string& text, GltfLoadResult* out) {
    return load_gltf_model_from_memory(reinterpret_cast<const u8*>(text.data()), text.size(), "", "test.gltf", out);
}

bool load_bytes(const std::vector<u8>& bytes, GltfLoadResult* out) {
    return load_gltf_model_from_memory(bytes.data(), bytes.size(), "", "test.glb", out);
}

// A fresh folder for one test's files, removed when the test process ends.
std::string temp_folder(const char* tag) {
    // The result ends in a slash, so callers append a file name directly. The check is an EXPECT
    // because ASSERT can only be used in functions that return void.
    const std::string dir = test::make_process_temp_folder(std::string("gltf_") + tag);
    EXPECT_FALSE(dir.empty()) << "no temporary folder";
    return dir + "/";
}

// k counts corners of the flattened arrays, not glTF vertices: in the quad, corner 4 is vertex 2.
Vec3 vertex(const GltfPrimitive& p, size_t k) {
    return {p.vertices.positions[k * 3], p.vertices.positions[k * 3 + 1], p.vertices.positions[k * 3 + 2]};
}

TEST(GltfLoader, LoadsEachStorageFormWithItsTexture) {
    const std::vector<u8> png = test::fake_png_bytes();
    const std::string dir = temp_folder("forms");
    // JSON beside its bin and PNG.
    const GltfWriter external = test::make_quad(true, {}, false, "colour%20map.png");
    // No file "colour map.png" is written, so this form also holds the loader to handing on a
    // picture's path without needing the file.
    ASSERT_TRUE(write_entire_file(dir + "quad.bin", external.bin));
    ASSERT_TRUE(write_entire_file(dir + "quad.gltf", external.json("quad.bin")));
    // GLB with the image in a buffer view.
    ASSERT_TRUE(write_entire_file(dir + "quad.glb", test::make_quad(true, png, true).glb()));
    // JSON holding everything as data URIs.
    GltfWriter inlined = test::make_quad(true, {}, false,
                                         test::base64_data_uri("image/png", png));
    ASSERT_TRUE(write_entire_file(dir + "inline.gltf", inlined.json("")));

    struct Case {
        const char* file;
        GltfTextureSource::Kind kind;
    };
    for (const Case& c : {Case{"quad.gltf", GltfTextureSource::Kind::path}, Case{"quad.glb", GltfTextureSource::Kind::bytes},
                          Case{"inline.gltf", GltfTextureSource::Kind::bytes}}) {
        SCOPED_TRACE(c.file);
        GltfLoadResult r;
        ASSERT_TRUE(load_gltf_model(dir + c.file, &r));
        ASSERT_EQ(r.model.nodes.size(), 1u);
        const GltfNode& node = r.model.nodes[0];
        EXPECT_TRUE(node.is_root);
        EXPECT_EQ(node.name, "quad");
        ASSERT_EQ(node.primitives.size(), 1u);
        const GltfPrimitive& p = node.primitives[0];
        EXPECT_EQ(p.vertex_count, 6);
        EXPECT_TRUE(p.unlit);
        EXPECT_TRUE(p.has_base_color_tex);
        // Corner order follows the indices 0 1 2 0 2 3; v is as stored.
        EXPECT_EQ(vertex(p, 2).x, 1.0f);
        // Corner 5 is glTF vertex 3, the upper left at (-1, 1).
        EXPECT_EQ(vertex(p, 5).y, 1.0f);
        // The v of corner 0, stored as (0, 1); a loader that flipped v would give 0.
        EXPECT_EQ(p.vertices.texcoords[1], 1.0f);
        EXPECT_EQ(p.vertices.normals[2], 1.0f);
        ASSERT_EQ(r.textures.size(), 1u);
        // A primitive's base_color_tex is an index into the result's texture list, not the texture
        // number in the file.
        const GltfTextureSource& t = r.textures[static_cast<size_t>(p.base_color_tex)];
        EXPECT_EQ(t.kind, c.kind);
        // Clamp to edge loads as repeat; mirrored repeat is kept.
        EXPECT_EQ(t.wrap_s, GltfTextureWrap::repeat);
        EXPECT_EQ(t.wrap_t, GltfTextureWrap::mirrored_repeat);
        if (c.kind == GltfTextureSource::Kind::path) {
            // The uri decoded once: the path checked is the path the texture factory reads.
            EXPECT_EQ(t.path, dir + "colour map.png");
            EXPECT_EQ(t.folder, dir);
        } else {
            // The picture's bytes have to come through unchanged from both the buffer view and the
            // data URI.
            ASSERT_NE(t.bytes, nullptr);
            EXPECT_EQ(*t.bytes, png);
        }
    }
}

TEST(GltfLoader, KeepsGeometryDetails) {
    {
        SCOPED_TRACE("sparse positions replace the stored ones");
        GltfLoadResult r;
        ASSERT_TRUE(load_text(test::make_sparse_quad().json(""), &r));
        const GltfPrimitive& p = r.model.nodes[0].primitives[0];
        EXPECT_EQ(vertex(p, 2).x, 2.0f);
        EXPECT_EQ(vertex(p, 2).y, 2.0f);
        EXPECT_EQ(vertex(p, 4).x, 2.0f); // the same glTF vertex in the second triangle
        // The fixture's sparse data has a spare second entry for vertex 0. With a count of 1 it
        // must not apply; if it did, this corner would sit at 0.
        EXPECT_EQ(vertex(p, 0).x, -1.0f);
    }
    {
        SCOPED_TRACE("flat normals: the unnormalised cross product on each corner");
        GltfLoadResult r;
        ASSERT_TRUE(load_text(test::make_quad_without_normals().json(""), &r));
        const GltfPrimitive& p = r.model.nodes[0].primitives[0];
        // The first triangle has the edges (2, 0, 0) and (2, 2, 0), whose cross product is (0, 0,
        // 4); the second has (2, 2, 0) and (0, 2, 0), again (0, 0, 4).
        for (size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(p.vertices.normals[k * 3 + 2], 4.0f) << k;
            EXPECT_EQ(p.vertices.normals[k * 3], 0.0f) << k;
        }
    }
    {
        SCOPED_TRACE("primitives without indices or of other modes stay, empty");
        GltfWriter w = test::make_quad(false, {}, false);
        // The copy is made before either primitive is changed, so the second keeps its indices and
        // fails to be a triangle list by its mode alone.
        w.doc["meshes"][0]["primitives"].push_back(w.doc["meshes"][0]["primitives"][0]);
        w.doc["meshes"][0]["primitives"][0].erase("indices");
        w.doc["meshes"][0]["primitives"][1]["mode"] = 5;
        GltfLoadResult r;
        ASSERT_TRUE(load_text(w.json(""), &r));
        // Both stay in the list so that primitive numbers still match the file. This differs from
        // an unknown mode such as 9, for which the whole file is refused.
        ASSERT_EQ(r.model.nodes[0].primitives.size(), 2u);
        EXPECT_EQ(r.model.nodes[0].primitives[0].vertex_count, 0);
        EXPECT_EQ(r.model.nodes[0].primitives[1].vertex_count, 0);
    }
    {
        SCOPED_TRACE("two materials on one texture give two list entries");
        GltfWriter w = test::make_quad(false, test::fake_png_bytes(), true);
        // The copy names the same glTF texture 0, so only the material differs between the two
        // primitives.
        w.doc["materials"].push_back(w.doc["materials"][0]);
        w.doc["meshes"][0]["primitives"].push_back(w.doc["meshes"][0]["primitives"][0]);
        w.doc["meshes"][0]["primitives"][1]["material"] = 1;
        GltfLoadResult r;
        ASSERT_TRUE(load_bytes(w.glb(), &r));
        EXPECT_EQ(r.textures.size(), 2u);
        // The second primitive points at the entry made for its own material, although both
        // entries come from one texture.
        EXPECT_EQ(r.model.nodes[0].primitives[1].base_color_tex, 1);
    }
    {
        SCOPED_TRACE("a node matrix is kept column-major; TRS compose as T x R x S");
        GltfWriter w = test::make_quad(false, {}, false);
        // A scale of 2 with a move of 3 along x, whose 3 is element 12 when columns are stored one
        // after another. A transposed read would put it at element 3.
        w.doc["nodes"][0]["matrix"] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 3, 0, 0, 1};
        w.addNode({{"translation", {1, 0, 0}}, {"rotation", {0, 0, 0.7071068, 0.7071068}}, {"scale", {2, 2, 2}}});
        GltfLoadResult r;
        ASSERT_TRUE(load_text(w.json(""), &r));
        const Mat4 fromMatrix = gltf_node_local_matrix(r.model.nodes[0]);
        EXPECT_EQ(fromMatrix.m[0], 2.0f);
        EXPECT_EQ(fromMatrix.m[12], 3.0f);
        // (1, 0, 0) scaled by 2, turned 90 degrees about z, moved by (1, 0, 0): (1, 2, 0).
        const Vec3 p = transform_point(gltf_node_local_matrix(r.model.nodes[1]), {1, 0, 0});
        EXPECT_NEAR(p.x, 1.0f, 1e-5);
        EXPECT_NEAR(p.y, 2.0f, 1e-5);
    }
}

TEST(GltfLoader, SkinnedStripFollowsItsJointsLikeTheCpuComputation) {
    GltfLoadResult r;
    ASSERT_TRUE(load_bytes(test::make_skinned_strip().glb(), &r));
    GltfModelData& model = r.model;
    ASSERT_EQ(model.skins.size(), 1u);
    // The joint list holds node numbers: bone0 is node 1 and bone1 node 2.
    EXPECT_EQ(model.skins[0].joints, (std::vector<i32>{1, 2}));
    EXPECT_TRUE(model.nodes[0].has_skin);
    EXPECT_TRUE(model.nodes[1].is_root);
    EXPECT_FALSE(model.nodes[2].is_root);
    ASSERT_EQ(model.animations.size(), 1u);
    EXPECT_EQ(model.animations[0].duration, 1.0f);

    // Skinning as the vertex shader does it, from the glTF vertices.
    const r32 glVertices[6][2] = {{-0.1f, 0}, {0.1f, 0}, {-0.1f, 1}, {0.1f, 1}, {-0.1f, 2}, {0.1f, 2}};
    // The share of joint 1 for each vertex, two to a row; joint 0 has the rest. It repeats the
    // fixture's weights in a simpler form, so the two have to change together.
    const r32 weight1[6] = {0, 0, 0.5f, 0.5f, 1, 1};
    // The times stay below the duration of 1, because the CPU computation clamps t there and so
    // describes only the first run through the animation.
    for (const r32 t : {0.0f, 0.25f, 0.5f, 0.999f}) {
        SCOPED_TRACE(t);
        // The order matters: the channels set the node transforms, the world matrices are made
        // from those, and the joint matrices are built from the world matrices. Taking the joints
        // earlier would compare the pose of the previous t.
        apply_gltf_animations(&model, t);
        compute_gltf_world_matrices(&model, Mat4::identity());
        const std::vector<Mat4> joints = gltf_joint_matrices(model, model.skins[0], model.nodes[0].cached_matrix);
        const std::vector<r32> expected = test::skinned_strip_positions(t);
        for (int v = 0; v < 6; ++v) {
            const Vec3 p{glVertices[v][0], glVertices[v][1], 0};
            // Each joint matrix moves the rest position by itself, and the two results are then
            // blended by weight, just as the expected positions were blended.
            const Vec3 a = transform_point(joints[0], p), b = transform_point(joints[1], p);
            const Vec3 s = a * (1 - weight1[v]) + b * weight1[v];
            EXPECT_NEAR(s.x, expected[static_cast<size_t>(v) * 3], 1e-4) << v;
            EXPECT_NEAR(s.y, expected[static_cast<size_t>(v) * 3 + 1], 1e-4) << v;
        }
    }
}

TEST(GltfLoader, CubicSplineKeepsTangentsAndInterpolatesHermite) {
    GltfLoadResult r;
    ASSERT_TRUE(load_text(test::make_cubic_spline().json(""), &r));
    const GltfAnimationChannel& ch = r.model.animations[0].channels[0];
    ASSERT_EQ(ch.interpolation, GltfInterpolation::cubic_spline);
    // The file has six output elements for two keys; they are split into three lists of two, one
    // element per key in each.
    ASSERT_EQ(ch.translations.size(), 2u);
    EXPECT_EQ(ch.translation_in_tangents[0].x, 1.0f);
    EXPECT_EQ(ch.translations[0].x, 0.0f);
    EXPECT_EQ(ch.translation_out_tangents[0].x, 2.0f);
    EXPECT_EQ(ch.translation_in_tangents[1].x, 3.0f);
    EXPECT_EQ(ch.translations[1].x, 4.0f);
    EXPECT_EQ(ch.translation_out_tangents[1].x, 5.0f);
    // u = 0.5, td = 2: 0.5 q + 0.125 td r + 0.5 t - 0.125 td s.
    EXPECT_NEAR(sample_animation_channel(ch, 1.0).translation.x, 0.5f + 2.0f - 0.75f, 1e-5);
    // On a key the tangents drop out and the stored value comes back exactly. In between they
    // count: the check above expects 0 + 0.5 + 2 - 0.75 = 1.75.
    EXPECT_EQ(sample_animation_channel(ch, 0.0).translation.x, 0.0f);
    EXPECT_EQ(sample_animation_channel(ch, 2.0).translation.x, 4.0f);
}

TEST(GltfLoader, SamplesChannelsAtTheirEdges) {
    // The channels here are filled in by hand, so only the sampling is tested, not the loader. The
    // first key lies at 1 so that time 0 falls before it.
    GltfAnimationChannel lin;
    lin.type = GltfAnimationType::translation;
    lin.times = {1, 2};
    lin.translations = {{0, 0, 0}, {10, 0, 0}};
    EXPECT_EQ(sample_animation_channel(lin, 0.0).translation.x, 0.0f); // before the first key
    EXPECT_EQ(sample_animation_channel(lin, 5.0).translation.x, 10.0f); // after the last
    // A quarter of the way from 1 to 2, so a quarter of 10.
    EXPECT_NEAR(sample_animation_channel(lin, 1.25).translation.x, 2.5f, 1e-5);
    // NaN compares false with everything, so a key search could end anywhere; the first key's
    // value is what it has to give.
    EXPECT_EQ(sample_animation_channel(lin, std::nan("")).translation.x, 0.0f);

    GltfAnimationChannel step = lin;
    step.interpolation = GltfInterpolation::step;
    step.times = {0, 1};
    EXPECT_EQ(sample_animation_channel(step, 0.49).translation.x, 0.0f);
    EXPECT_EQ(sample_animation_channel(step, 0.5).translation.x, 10.0f);

    // q and -q: the shorter arc, so the midpoint is q itself.
    GltfAnimationChannel rot;
    rot.type = GltfAnimationType::rotation;
    rot.times = {0, 1};
    const r32 s = std::sqrt(0.5f);
    // The outer members are w and z, as the checks below read them: a turn of 90 degrees about z,
    // and the same turn with all signs reversed. Averaging the two as they stand would give a zero
    // quaternion, which is no rotation.
    rot.rotations = {{s, 0, 0, s}, {-s, 0, 0, -s}};
    const Quat mid = sample_animation_channel(rot, 0.5).rotation;
    // Absolute values, because q and -q are the same rotation and either one is a right answer.
    EXPECT_NEAR(std::fabs(mid.w), s, 1e-5);
    EXPECT_NEAR(std::fabs(mid.z), s, 1e-5);

    // Two animations of 2 s and 3 s after 7 s: both at 1 s; duration 0 holds the first key.
    EXPECT_NEAR(gltf_animation_time(7.0, 2.0f), 1.0, 1e-9);
    EXPECT_NEAR(gltf_animation_time(7.0, 3.0f), 1.0, 1e-9);
    EXPECT_EQ(gltf_animation_time(7.0, 0.0f), 0.0);
}

TEST(GltfLoader, UnsignedByteKeyTimesAreNormalised) {
    // Borrowed for its one node and one channel; the sampler that the channel names is replaced
    // below.
    GltfWriter w = test::make_cubic_spline();
    // As fractions of 255 these are 0, 0.2 and 1. The fourth byte only fills the view, since the
    // accessor counts 3.
    const std::vector<u8> times = {0, 51, 255, 0};
    const int view = w.addView(times.data(), 4);
    const int input = w.addAccessor(view, 5121, 3, "SCALAR");
    // Written by hand because addAccessor, unlike addFloats, adds no bounds.
    w.doc["accessors"][static_cast<size_t>(input)]["max"] = {255};
    w.doc["accessors"][static_cast<size_t>(input)]["min"] = {0};
    // LINEAR takes one output per key, so three elements here, where a cubic spline would need
    // nine.
    const int output = w.addFloats({0, 0, 0, 1, 0, 0, 2, 0, 0}, "VEC3");
    w.doc["animations"][0]["samplers"][0] = {{"input", input}, {"output", output}, {"interpolation", "LINEAR"}};
    GltfLoadResult r;
    ASSERT_TRUE(load_text(w.json(""), &r));
    const std::vector<r32>& t = r.model.animations[0].channels[0].times;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_FLOAT_EQ(t[1], 0.2f);
    EXPECT_FLOAT_EQ(t[2], 1.0f);
}

TEST(GltfLoader, RefusesMalformedFilesKeepingNothing) {
    using Edit = std::function<void(GltfWriter&)>;
    // Each case builds a fresh model and breaks one thing in it. The builders are stored as
    // functions so that no edit carries over to the next case.
    struct Case {
        const char* what;
        std::function<GltfWriter()> make;
        Edit edit;
    };
    const auto quad = [] { return test::make_quad(false, {}, false); };
    const auto textured = [] { return test::make_quad(false, test::fake_png_bytes(), true); };
    const auto strip = [] { return test::make_skinned_strip(); };
    const auto sparse = [] { return test::make_sparse_quad(); };
    // The edits name accessors by the order in which the fixtures add them: 0 is positions, 3 is
    // indices, and 6 in the strip is the rotation output. With only 3 positions, index 3 has no
    // vertex; a stride of 4 is too small for a 12-byte VEC3; with one joint left in the skin, the
    // vertices that name joint 1 point past its end. A change to the order of calls in a fixture
    // would break these cases silently.
    const Case cases[] = {
        {"vertex index beyond the positions", quad, [](GltfWriter& w) { w.doc["accessors"][0]["count"] = 3; }},
        {"child id that no node has", quad, [](GltfWriter& w) { w.doc["nodes"][0]["children"] = {7}; }},
        {"node that is its own child", quad, [](GltfWriter& w) { w.doc["nodes"][0]["children"] = {0, 0}; }},
        {"stride smaller than an element", quad, [](GltfWriter& w) { w.doc["bufferViews"][0]["byteStride"] = 4; }},
        {"accessor beyond its view", quad, [](GltfWriter& w) { w.doc["accessors"][0]["count"] = 1000; }},
        {"accessor offset beyond its view", quad, [](GltfWriter& w) { w.doc["accessors"][0]["byteOffset"] = 4096; }},
        {"view beyond its buffer", quad, [](GltfWriter& w) { w.doc["bufferViews"][0]["byteLength"] = 100000; }},
        {"mesh index out of range", quad, [](GltfWriter& w) { w.doc["nodes"][0]["mesh"] = 4; }},
        {"material index out of range", quad, [](GltfWriter& w) { w.doc["meshes"][0]["primitives"][0]["material"] = 3; }},
        {"texture index out of range", textured,
         [](GltfWriter& w) { w.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"] = 5; }},
        {"texture without an image", textured, [](GltfWriter& w) { w.doc["textures"][0].erase("source"); }},
        {"index of an unsupported component type", quad,
         [](GltfWriter& w) { w.doc["accessors"][3]["componentType"] = 5126; }},
        {"joint index beyond its skin", strip, [](GltfWriter& w) { w.doc["skins"][0]["joints"] = {1}; }},
        {"skin index out of range", strip, [](GltfWriter& w) { w.doc["nodes"][0]["skin"] = 3; }},
        {"joint node out of range", strip, [](GltfWriter& w) { w.doc["skins"][0]["joints"] = {1, 9}; }},
        {"animation output count mismatch", strip, [](GltfWriter& w) { w.doc["accessors"][6]["count"] = 1; }},
        {"animation target out of range", strip,
         [](GltfWriter& w) { w.doc["animations"][0]["channels"][0]["target"]["node"] = 9; }},
        {"animation sampler out of range", strip,
         [](GltfWriter& w) { w.doc["animations"][0]["channels"][0]["sampler"] = 4; }},
        {"sparse indices beyond their view", sparse,
         [](GltfWriter& w) { w.doc["accessors"][0]["sparse"]["indices"]["byteOffset"] = 4; }},
        {"sparse count above the accessor's", sparse, [](GltfWriter& w) { w.doc["accessors"][0]["sparse"]["count"] = 9; }},
        {"unknown primitive mode", quad, [](GltfWriter& w) { w.doc["meshes"][0]["primitives"][0]["mode"] = 9; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GltfWriter w = c.make();
        c.edit(w);
        GltfLoadResult r;
        // Each broken document is tried as JSON text and as a GLB, since both forms have to refuse
        // it.
        EXPECT_FALSE(load_text(w.json(""), &r));
        // A refused file must not leave a half-built model behind for a caller that reads the
        // result anyway.
        EXPECT_TRUE(r.model.nodes.empty());
        EXPECT_TRUE(r.textures.empty());
        EXPECT_FALSE(load_bytes(w.glb(), &r));
        EXPECT_TRUE(r.model.nodes.empty());
    }
    {
        SCOPED_TRACE("truncated GLB, text that is not glTF, no nodes, a missing file");
        GltfLoadResult r;
        std::vector<u8> glb = test::make_quad(false, {}, false).glb();
        // The header still declares the full length, twice what is there.
        glb.resize(glb.size() / 2);
        EXPECT_FALSE(load_bytes(glb, &r));
        EXPECT_FALSE(load_text("{\"nodes\": [", &r));
        // A writer nothing was added to: a well-formed document with an empty node list and no
        // buffer.
        GltfWriter empty;
        EXPECT_FALSE(load_text(empty.json(""), &r));
        EXPECT_FALSE(load_gltf_model("/nonexistent/model.gltf", &r));
        EXPECT_TRUE(r.model.nodes.empty());
    }
}

TEST(GltfLoader, DataUriImageOfAnotherTypeLeavesAnEmptyTexture) {
    const std::vector<u8> bytes = {1, 2, 3};
    const std::string uri = test::base64_data_uri("image/bmp", bytes);
    GltfLoadResult r;
    ASSERT_TRUE(load_text(test::make_quad(false, {}, false, uri).json(""), &r));
    ASSERT_EQ(r.textures.size(), 1u);
    // A picture of an unsupported type does not cost the model. The entry stays in the list as an
    // empty one, so the primitive's texture index remains valid.
    EXPECT_EQ(r.textures[0].kind, GltfTextureSource::Kind::none);
    EXPECT_TRUE(r.model.nodes[0].primitives[0].has_base_color_tex);
}

// The quad's geometry (4 vertices, 6 corners) written in other layouts: each
// must load into the same flattened arrays as the plain quad. Buffers shared
// by several accessors, strides, offsets and index widths take different
// read paths (in place or converted).
constexpr int kTestU8 = 5121, kTestU16 = 5123, kTestU32 = 5125, kTestFloat = 5126;
// The same numbers as the quad fixture, which serves as the reference for the layouts below; a
// change in one place needs the other.
const std::vector<r32> kQuadPositions = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
const std::vector<r32> kQuadNormals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
const std::vector<r32> kQuadUvs = {0, 1, 1, 1, 1, 0, 0, 0};
// Kept as u32 and narrowed by add_indices. The largest value is 3, so nothing is lost even in a
// u8.
const std::vector<u32> kQuadIndices = {0, 1, 2, 0, 2, 3};

// Takes accessor numbers already added to w and ends the model with one mesh and one node. An
// extra attribute of the same name replaces the plain one. The writer is returned as a copy.
GltfWriter quad_from(int pos, int nrm, int uv, int idx, GltfWriter* w, json extraAttributes = json::object()) {
    json attributes = {{"POSITION", pos}, {"NORMAL", nrm}, {"TEXCOORD_0", uv}};
    attributes.update(extraAttributes);
    const int mesh = w->addMesh(json::array({{{"attributes", attributes}, {"indices", idx}}}));
    w->addNode({{"mesh", mesh}, {"name", "quad"}});
    return *w;
}

// T has to be the type that componentType names, as the bytes are written with the size of T while
// the loader goes by componentType.
template <typename T> int add_indices(GltfWriter* w, int componentType) {
    const std::vector<T> values(kQuadIndices.begin(), kQuadIndices.end());
    return w->addAccessor(w->addView(values.data(), values.size() * sizeof(T)), componentType, values.size(), "SCALAR");
}

// The whole model moved into a second buffer (a data URI) after an unused first one.
std::string in_second_buffer(const GltfWriter& w) {
    json d = json::parse(w.json(""));
    json unused = {{"byteLength", 4}, {"uri", test::base64_data_uri("application/octet-stream", {1, 2, 3, 4})}};
    // Inserting at the front moves the real buffer from 0 to 1, so each view has to be pointed at
    // 1. A loader that ignored the view's buffer number would find only 4 bytes.
    d["buffers"].insert(d["buffers"].begin(), unused);
    for (json& view : d["bufferViews"]) {
        view["buffer"] = 1;
    }
    return d.dump();
}

TEST(GltfLoader, EveryStorageLayoutOfOneQuadLoadsTheSameVertexArrays) {
    GltfLoadResult reference;
    ASSERT_TRUE(load_text(test::make_quad(false, {}, false).json(""), &reference));
    const GltfVertexArrays& want = reference.model.nodes[0].primitives[0].vertices;
    // Six corners, not four vertices: the loaded arrays are flattened by the indices, which is
    // what makes the layouts comparable.
    ASSERT_EQ(want.vertexCount(), 6u);

    struct Case {
        const char* what;
        std::function<GltfWriter()> make;
    };
    const Case cases[] = {
        {"one interleaved view of stride 32 shared by the three attributes",
         [] {
             // Each vertex is 8 floats: position at byte 0, normal at 12, texture coordinate at
             // 24. The last coordinate starts at 24 + 3 * 32 = 120 and ends at 128, exactly the
             // end of the view. A bounds check that counted four whole strides from the offset
             // would want 152 bytes and wrongly refuse it.
             std::vector<r32> v;
             for (size_t i = 0; i < 4; ++i) {
                 v.insert(v.end(), kQuadPositions.begin() + 3 * i, kQuadPositions.begin() + 3 * i + 3);
                 v.insert(v.end(), kQuadNormals.begin() + 3 * i, kQuadNormals.begin() + 3 * i + 3);
                 v.insert(v.end(), kQuadUvs.begin() + 2 * i, kQuadUvs.begin() + 2 * i + 2);
             }
             GltfWriter w;
             const int view = w.addView(v.data(), v.size() * 4, 32);
             const int pos = w.addAccessor(view, kTestFloat, 4, "VEC3", 0);
             const int nrm = w.addAccessor(view, kTestFloat, 4, "VEC3", 12);
             const int uv = w.addAccessor(view, kTestFloat, 4, "VEC2", 24);
             return quad_from(pos, nrm, uv, add_indices<u16>(&w, kTestU16), &w);
         }},
        {"positions and normals in one view at accessor offsets",
         [] {
             // Four positions of 12 bytes fill the first 48 bytes, so the normals begin at 48.
             std::vector<r32> v = kQuadPositions;
             v.insert(v.end(), kQuadNormals.begin(), kQuadNormals.end());
             GltfWriter w;
             const int view = w.addView(v.data(), v.size() * 4);
             const int pos = w.addAccessor(view, kTestFloat, 4, "VEC3", 0);
             const int nrm = w.addAccessor(view, kTestFloat, 4, "VEC3", 48);
             return quad_from(pos, nrm, w.addFloats(kQuadUvs, "VEC2"), add_indices<u16>(&w, kTestU16), &w);
         }},
        {"u32 indices",
         [] {
             GltfWriter w;
             const int pos = w.addFloats(kQuadPositions, "VEC3"), nrm = w.addFloats(kQuadNormals, "VEC3");
             const int uv = w.addFloats(kQuadUvs, "VEC2");
             return quad_from(pos, nrm, uv, add_indices<u32>(&w, kTestU32), &w);
         }},
        {"u8 indices",
         [] {
             GltfWriter w;
             const int pos = w.addFloats(kQuadPositions, "VEC3"), nrm = w.addFloats(kQuadNormals, "VEC3");
             const int uv = w.addFloats(kQuadUvs, "VEC2");
             return quad_from(pos, nrm, uv, add_indices<u8>(&w, kTestU8), &w);
         }},
        {"u32 indices two bytes into their view",
         [] {
             GltfWriter w;
             const int pos = w.addFloats(kQuadPositions, "VEC3"), nrm = w.addFloats(kQuadNormals, "VEC3");
             const int uv = w.addFloats(kQuadUvs, "VEC2");
             // The two filler bytes put the indices at an offset that is no multiple of 4, so they
             // cannot simply be used in place as u32 values. If the accessor's offset were
             // ignored, the filler would show up as a huge index.
             std::vector<u8> bytes(2, 0xee);
             const u8* p = reinterpret_cast<const u8*>(kQuadIndices.data());
             bytes.insert(bytes.end(), p, p + kQuadIndices.size() * 4);
             const int idx = w.addAccessor(w.addView(bytes.data(), bytes.size()), kTestU32, 6, "SCALAR", 2);
             return quad_from(pos, nrm, uv, idx, &w);
         }},
        {"u32 indices with a view stride of 8",
         [] {
             GltfWriter w;
             const int pos = w.addFloats(kQuadPositions, "VEC3"), nrm = w.addFloats(kQuadNormals, "VEC3");
             const int uv = w.addFloats(kQuadUvs, "VEC2");
             // A filler follows each index, so the stride of 8 has to be honoured: read as packed,
             // the second index would be 0xdeadbeef, far beyond the four vertices.
             std::vector<u32> spread;
             for (const u32 i : kQuadIndices) {
                 spread.insert(spread.end(), {i, 0xdeadbeef});
             }
             const int idx = w.addAccessor(w.addView(spread.data(), spread.size() * 4, 8), kTestU32, 6, "SCALAR");
             return quad_from(pos, nrm, uv, idx, &w);
         }},
        {"u16 texture coordinates, normalised",
         [] {
             GltfWriter w;
             const int pos = w.addFloats(kQuadPositions, "VEC3"), nrm = w.addFloats(kQuadNormals, "VEC3");
             // The coordinates are all 0 or 1, stored as 0 or 65535. Dividing by 65535 gives them
             // back exactly, so the equality check below needs no tolerance.
             std::vector<u16> uv;
             for (const r32 c : kQuadUvs) {
                 uv.push_back(static_cast<u16>(c * 65535));
             }
             const int uvs = w.addAccessor(w.addView(uv.data(), uv.size() * 2), kTestU16, 4, "VEC2");
             return quad_from(pos, nrm, uvs, add_indices<u16>(&w, kTestU16), &w);
         }},
        {"a second texture coordinate set after the first",
         [] {
             GltfWriter w;
             const int pos = w.addFloats(kQuadPositions, "VEC3"), nrm = w.addFloats(kQuadNormals, "VEC3");
             // The second set is all 9, a value the quad never uses, so taking it for the first
             // set would show at once.
             const int uv = w.addFloats(kQuadUvs, "VEC2"), uv1 = w.addFloats({9, 9, 9, 9, 9, 9, 9, 9}, "VEC2");
             return quad_from(pos, nrm, uv, add_indices<u16>(&w, kTestU16), &w, {{"TEXCOORD_1", uv1}});
         }},
        {"sparse normals over a zero accessor",
         [] {
             GltfWriter w;
             const int pos = w.addFloats(kQuadPositions, "VEC3");
             // No view, so the normals start as zeros, and the sparse part then replaces all four.
             // Any that was missed would stay (0, 0, 0) and differ from the reference.
             const int nrm = w.addAccessor(-1, kTestFloat, 4, "VEC3");
             const std::vector<u8> which = {3, 1, 0, 2};
             const int iv = w.addView(which.data(), which.size());
             const int vv = w.addView(kQuadNormals.data(), kQuadNormals.size() * 4);
             w.doc["accessors"][static_cast<size_t>(nrm)]["sparse"] = {
                 {"count", 4}, {"indices", {{"bufferView", iv}, {"componentType", kTestU8}}}, {"values", {{"bufferView", vv}}}};
             return quad_from(pos, nrm, w.addFloats(kQuadUvs, "VEC2"), add_indices<u16>(&w, kTestU16), &w);
         }},
    };
    const std::string dir = temp_folder("layouts");
    for (const Case& c : cases) {
        const GltfWriter w = c.make();
        // The same model goes out in four forms: beside its bin, as a GLB, as a data URI, and in a
        // second buffer. The folder is shared by the cases, so each pass overwrites the files of
        // the one before.
        ASSERT_TRUE(write_entire_file(dir + "quad.bin", w.bin));
        ASSERT_TRUE(write_entire_file(dir + "quad.gltf", w.json("quad.bin")));
        ASSERT_TRUE(write_entire_file(dir + "quad.glb", w.glb()));
        ASSERT_TRUE(write_entire_file(dir + "inline.gltf", w.json("")));
        ASSERT_TRUE(write_entire_file(dir + "second.gltf", in_second_buffer(w)));
        for (const char* file : {"quad.gltf", "quad.glb", "inline.gltf", "second.gltf"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + file);
            GltfLoadResult r;
            ASSERT_TRUE(load_gltf_model(dir + file, &r));
            const GltfVertexArrays& got = r.model.nodes[0].primitives[0].vertices;
            EXPECT_EQ(got.positions, want.positions);
            EXPECT_EQ(got.normals, want.normals);
            EXPECT_EQ(got.texcoords, want.texcoords);
            // Attributes the file does not have leave their arrays empty rather than filled with
            // defaults.
            EXPECT_TRUE(got.tangents.empty() && got.joints.empty() && got.weights.empty());
        }
    }
}

TEST(GltfLoader, LargeModelLoadsEveryCorner) {
    // About 40000 triangles: arrays past a megabyte, read in place from a GLB.
    const GltfWriter w = test::make_grid(40000);
    GltfLoadResult r;
    ASSERT_TRUE(load_bytes(w.glb(), &r));
    const GltfVertexArrays& v = r.model.nodes[0].primitives[0].vertices;
    const json& indices = w.doc["accessors"][3];
    // 40328 triangles make 120984 corners, and at 12 bytes each the positions take 1451808 bytes,
    // above the 1 MiB asked for below.
    ASSERT_EQ(v.vertexCount(), indices["count"].get<size_t>());
    ASSERT_GE(v.positions.size() * sizeof(r32), size_t{1} << 20);
    // Corner k is vertex index[k] of the grid's position accessor.
    const size_t viewOffset = w.doc["bufferViews"][indices["bufferView"].get<size_t>()]["byteOffset"];
    const size_t posOffset = w.doc["bufferViews"][0]["byteOffset"];
    // The first two corners, the middle and the last: an error in the stride or a copy cut short
    // would show at the later ones.
    for (const size_t k : {size_t{0}, size_t{1}, v.vertexCount() / 2, v.vertexCount() - 1}) {
        u32 index;
        // Copied out bytewise, because bin is a byte array with no typed values in it. The
        // expected corner thus comes from the written file, not from the loader.
        std::memcpy(&index, w.bin.data() + viewOffset + k * 4, 4);
        r32 expected[3];
        std::memcpy(expected, w.bin.data() + posOffset + index * 12u, 12);
        EXPECT_EQ(v.positions[k * 3], expected[0]) << k;
        EXPECT_EQ(v.positions[k * 3 + 1], expected[1]) << k;
        EXPECT_EQ(v.positions[k * 3 + 2], expected[2]) << k;
        EXPECT_EQ(v.normals[k * 3 + 2], 1.0f) << k;
    }
}

TEST(GltfLoader, DeeplyNestedJsonIsRefusedWithoutRunningOutOfStack) {
    // Gives for depth 3 the text "[[[]]]", which is valid JSON at any depth, so nothing but the
    // nesting can be the reason for a refusal.
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string quad = test::make_quad(false, {}, false).json("");
    const auto withNodeExtras = [&](const std::string& extras) {
        std::string text = quad;
        const size_t at = text.find("\"name\":\"quad\"");
        // Put in front of the name with a comma after it, so the node object stays valid. The
        // search relies on dump() writing no spaces.
        text.insert(at, "\"extras\":" + extras + ",");
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        {"100000 levels under a key the loader ignores", quad.substr(0, quad.size() - 1) + ",\"deep\":" + nested(100000) + "}",
         false},
        {"100000 levels in a node's extras", withNodeExtras(nested(100000)), false},
        {"100 levels in a node's extras", withNodeExtras(nested(100)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GltfLoadResult r;
        EXPECT_EQ(load_text(c.text, &r), c.loads);
        // The shallow case has to load, which shows that extras as such are accepted and only the
        // depth is refused.
        EXPECT_EQ(r.model.nodes.size(), c.loads ? 1u : 0u);
    }
}

// Writes in the host's byte order, which matches the little-endian fields of a GLB on a
// little-endian machine. The offset is not checked; callers pass one inside the file.
void set_u32(std::vector<u8>* bytes, size_t offset, u32 v) {
    std::memcpy(bytes->data() + offset, &v, 4);
}
u32 get_u32(const std::vector<u8>& bytes, size_t offset) {
    u32 v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

TEST(GltfLoader, RefusesBrokenContainersAndBuffersKeepingNothing) {
    const GltfWriter quad = test::make_quad(false, {}, false);
    const std::vector<u8> glb = quad.glb();
    // The file header takes 12 bytes and the JSON chunk's header 8, and the JSON length stands at
    // byte 12. The fields edited below are the total length at 8, the JSON chunk's type at 16, and
    // the binary chunk's length and type at binHeader and 4 bytes after it.
    const size_t binHeader = 20 + get_u32(glb, 12); // where the binary chunk's header starts
    using GlbEdit = std::function<void(std::vector<u8>&)>;
    struct GlbCase {
        const char* what;
        GlbEdit edit;
    };
    const GlbCase glbCases[] = {
        {"cut inside the header", [](std::vector<u8>& b) { b.resize(16); }},
        {"cut inside the JSON chunk", [](std::vector<u8>& b) { b.resize(40); }},
        {"cut inside the binary chunk's header", [&](std::vector<u8>& b) { b.resize(binHeader + 6); }},
        {"cut inside the binary chunk", [](std::vector<u8>& b) { b.resize(b.size() - 8); }},
        {"declared length beyond the bytes", [](std::vector<u8>& b) { set_u32(&b, 8, get_u32(b, 8) + 4); }},
        {"JSON chunk beyond the declared length", [](std::vector<u8>& b) { set_u32(&b, 12, get_u32(b, 8)); }},
        {"first chunk not JSON", [](std::vector<u8>& b) { b[16] = 'X'; }},
        {"binary chunk of another type", [&](std::vector<u8>& b) { b[binHeader + 4] = 'X'; }},
        // The file ends where declared, but the binary chunk's data runs 8
        // bytes past it (its length counted without its header).
        {"binary chunk running past the declared length",
         [](std::vector<u8>& b) {
             b.resize(b.size() - 8);
             set_u32(&b, 8, static_cast<u32>(b.size()));
         }},
        {"binary chunk shorter than its buffer",
         [&](std::vector<u8>& b) {
             // The chunk length, the file size and the declared total are all lowered together, so
             // the container itself stays consistent. Only the buffer's byteLength of 140 is then
             // more than the 136 bytes left.
             const u32 shorter = get_u32(b, binHeader) - 4;
             set_u32(&b, binHeader, shorter);
             b.resize(binHeader + 8 + shorter);
             set_u32(&b, 8, static_cast<u32>(b.size()));
         }},
        {"binary chunk missing", [&](std::vector<u8>& b) {
             // Cut exactly between the chunks with the total corrected: a valid GLB with JSON
             // alone, whose buffer has neither a uri nor a chunk to come from.
             b.resize(binHeader);
             set_u32(&b, 8, static_cast<u32>(b.size()));
         }},
    };
    for (const GlbCase& c : glbCases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bytes = glb;
        c.edit(bytes);
        GltfLoadResult r;
        EXPECT_FALSE(load_gltf_model_from_memory(bytes.data(), bytes.size(), "", "broken.glb", &r));
        EXPECT_TRUE(r.model.nodes.empty());
    }

    const std::string dir = temp_folder("buffers");
    ASSERT_TRUE(write_entire_file(dir + "quad.bin", quad.bin));
    std::vector<u8> shortBin = quad.bin;
    // Four bytes less than the quad's byteLength, for the case that names this file.
    shortBin.resize(shortBin.size() - 4);
    ASSERT_TRUE(write_entire_file(dir + "short.bin", shortBin));
    using JsonEdit = std::function<void(json&)>;
    struct JsonCase {
        const char* what;
        JsonEdit edit;
    };
    const JsonCase jsonCases[] = {
        {"external buffer file missing", [](json& d) { d["buffers"][0]["uri"] = "missing.bin"; }},
        {"external buffer file shorter than its byteLength", [](json& d) { d["buffers"][0]["uri"] = "short.bin"; }},
        {"external buffer naming a folder", [](json& d) { d["buffers"][0]["uri"] = "."; }},
        {"embedded buffer of another length",
         [&](json& d) { d["buffers"][0]["byteLength"] = quad.bin.size() + 4; }},
        {"embedded buffer that is not base64 data", [](json& d) { d["buffers"][0]["uri"] = "data:application/octet-stream;base64,"; }},
        {"buffer without a uri outside a GLB", [](json& d) { d["buffers"][0].erase("uri"); }},
        {"buffer of byteLength 0", [](json& d) { d["buffers"][0]["byteLength"] = 0; }},
        {"negative byteLength", [](json& d) { d["buffers"][0]["byteLength"] = -4; }},
        {"byteLength that is not a number", [](json& d) { d["buffers"][0]["byteLength"] = "96"; }},
        {"buffer uri that is not a string", [](json& d) { d["buffers"][0]["uri"] = 7; }},
        {"buffer entry that is not an object", [](json& d) { d["buffers"][0] = 1; }},
        {"buffers that are not an array", [](json& d) { d["buffers"] = json::object(); }},
        {"view of a buffer that does not exist", [](json& d) { d["bufferViews"][0]["buffer"] = 3; }},
    };
    for (const JsonCase& c : jsonCases) {
        SCOPED_TRACE(c.what);
        // Each edit is applied to a document with an external buffer and to one with an embedded
        // buffer, so a wrong entry is refused whichever way the data was stored before.
        for (const std::string& binUri : {std::string("quad.bin"), std::string()}) {
            json d = json::parse(quad.json(binUri));
            c.edit(d);
            ASSERT_TRUE(write_entire_file(dir + "broken.gltf", d.dump()));
            GltfLoadResult r;
            EXPECT_FALSE(load_gltf_model(dir + "broken.gltf", &r)) << binUri;
            EXPECT_TRUE(r.model.nodes.empty());
            EXPECT_TRUE(r.textures.empty());
        }
    }
    {
        SCOPED_TRACE("a folder as the model file");
        GltfLoadResult r;
        EXPECT_FALSE(load_gltf_model(dir, &r));
    }
    {
        // References stay in the model's folder and name regular files: the
        // right bytes one folder up, or behind a link leading out, are not
        // read; a named pipe is refused without waiting for a writer.
        const std::string inner = dir + "inner/";
        create_directories(inner);
        // The link's target holds the right bytes, so a loader that followed it would succeed and
        // the test would fail.
        ASSERT_EQ(::symlink((dir + "quad.bin").c_str(), (inner + "link.bin").c_str()), 0);
        ASSERT_EQ(::mkfifo((inner + "pipe.bin").c_str(), 0600), 0);
        const PipeWriter writer(inner + "pipe.bin"); // a loader waiting on the pipe gets no bytes, not a hang
        // The message names the folder without its final slash, hence the shortened string.
        const std::string outside = "lies outside the folder " + inner.substr(0, inner.size() - 1);
        // The second case hides the slash as %2F, so the check on the folder has to be made on the
        // decoded name.
        const std::pair<const char*, std::string> cases[] = {
            {"../quad.bin", outside},
            {"..%2Fquad.bin", outside},
            {"link.bin", outside},
            {"pipe.bin", inner + "pipe.bin is not a regular file"},
        };
        for (const auto& [uri, reason] : cases) {
            SCOPED_TRACE(uri);
            ASSERT_TRUE(write_entire_file(inner + "outside.gltf", quad.json(uri)));
            // Created before the load, so that it can gather the lines the load logs.
            test::LogLines log;
            GltfLoadResult r;
            EXPECT_FALSE(load_gltf_model(inner + "outside.gltf", &r));
            EXPECT_TRUE(r.model.nodes.empty());
            // Exactly one line must name the file and buffer 0, and the reason is looked for
            // separately.
            EXPECT_EQ(log.count("Failed to load buffers for GLTF file \"" + inner + "outside.gltf\": buffer 0: "), 1)
                << log.all();
            EXPECT_TRUE(log.has(reason)) << log.all();
        }
        // A picture outside is left out; the model itself loads.
        ASSERT_TRUE(write_entire_file(inner + "quad.bin", quad.bin));
        // The buffer now lies inside the folder, so the picture is the one reference that leads
        // out.
        json d = json::parse(quad.json("quad.bin"));
        d["images"] = json::array({json{{"uri", "../picture.png"}}});
        d["textures"] = json::array({json{{"source", 0}}});
        d["materials"] = json::array({json{{"pbrMetallicRoughness", json{{"baseColorTexture", json{{"index", 0}}}}}}});
        d["meshes"][0]["primitives"][0]["material"] = 0;
        // The picture exists, so it is left out for where it lies and not because it is missing.
        ASSERT_TRUE(write_entire_file(dir + "picture.png", std::string("not read")));
        ASSERT_TRUE(write_entire_file(inner + "picture.gltf", d.dump()));
        GltfLoadResult r;
        ASSERT_TRUE(load_gltf_model(inner + "picture.gltf", &r));
        for (const GltfTextureSource& t : r.textures) {
            EXPECT_EQ(t.kind, GltfTextureSource::Kind::none) << t.path;
        }
    }
    {
        SCOPED_TRACE("an external buffer's URL-encoded name is decoded; the file may hold no other bytes");
        ASSERT_TRUE(write_entire_file(dir + "my quad.bin", quad.bin));
        json d = json::parse(quad.json("my%20quad.bin"));
        ASSERT_TRUE(write_entire_file(dir + "encoded.gltf", d.dump()));
        GltfLoadResult r;
        EXPECT_TRUE(load_gltf_model(dir + "encoded.gltf", &r));
    }
}

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// The fuzz target's seeds are the fixtures of these tests.
// The quad whose one buffer is followed by `count` buffers that all name the
// file `name` with byteLength `length` (nothing reads them).
std::string quad_with_buffers(const GltfWriter& quad, const std::string& name, u64 length, int count) {
    // The quad's own buffer stays number 0 and the added ones start at 1, which is why the
    // expected messages below speak of buffer 1.
    json d = json::parse(quad.json("quad.bin"));
    for (int i = 0; i < count; ++i) {
        d["buffers"].push_back({{"byteLength", length}, {"uri", name}});
    }
    return d.dump();
}

// Before anything is read or decoded, every buffer's byteLength is held
// against what it is made of: a file's real size, embedded data's decoded
// size. A file that several buffers name is read once. Reads are counted in
// bytes of this process (rchar).
TEST(GltfLoader, BufferLengthsAreCheckedBeforeAnyReadAndAFileNamedOftenIsReadOnce) {
    const GltfWriter quad = test::make_quad(false, {}, false);
    const std::string dir = temp_folder("shared_buffers");
    ASSERT_TRUE(write_entire_file(dir + "quad.bin", quad.bin));
    constexpr u64 kBig = u64{8} << 20;
    ASSERT_TRUE(write_entire_file(dir + "big.bin", std::string()));
    // Extends the empty file to 8 MiB of zeros without writing them, so the test needs neither the
    // time nor the memory to make the data.
    ASSERT_EQ(::truncate((dir + "big.bin").c_str(), static_cast<off_t>(kBig)), 0);
    ASSERT_TRUE(write_entire_file(dir + "huge.bin", std::string()));
    ASSERT_EQ(::truncate((dir + "huge.bin").c_str(), off_t{1} << 30), 0);

    ASSERT_TRUE(write_entire_file(dir + "shared.gltf", quad_with_buffers(quad, "big.bin", kBig, 50)));
    GltfLoadResult r;
    u64 before = test::bytes_read_so_far();
    ASSERT_TRUE(load_gltf_model(dir + "shared.gltf", &r));
    // Reading the file once for each buffer would take 400 MiB. The limit of 16 MiB allows one
    // read of 8 MiB and leaves room for the JSON and the quad's own bin.
    EXPECT_LT(test::bytes_read_so_far() - before, 2 * kBig) << "bytes read for 50 buffers naming one 8 MiB file";
    EXPECT_EQ(r.model.nodes.size(), 1u);

    struct Case {
        const char* what;
        std::string json;
        const char* error;
    };
    // The added uri decodes to 4 bytes while the entry says 5.
    json embedded = json::parse(quad.json("quad.bin"));
    embedded["buffers"].push_back(
        {{"byteLength", 5}, {"uri", test::base64_data_uri("application/octet-stream", {1, 2, 3, 4})}});
    const Case cases[] = {
        {"a file larger than its buffer", quad_with_buffers(quad, "huge.bin", 36, 1),
         "buffer 1: file \"huge.bin\" holds 1073741824 bytes, not 36"},
        {"one file named with two lengths", quad_with_buffers(quad, "big.bin", kBig - 4, 1),
         "buffer 1: file \"big.bin\" holds 8388608 bytes, not 8388604"},
        {"embedded data shorter than its buffer", embedded.dump(),
         "buffer 1: embedded data of another length or not base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_entire_file(dir + "case.gltf", c.json));
        test::LogLines log;
        before = test::bytes_read_so_far();
        EXPECT_FALSE(load_gltf_model(dir + "case.gltf", &r));
        // Both files in the first two cases are larger than this limit of 1 MiB, so staying below
        // it shows that the sizes were compared without reading them.
        EXPECT_LT(test::bytes_read_so_far() - before, u64{1} << 20) << "bytes read before the refusal";
        EXPECT_TRUE(log.has(c.error)) << log.all();
    }
}

// A model whose JSON text breaks off into zeros behind a valid opening (a
// .gltf of 1 GiB, a GLB whose JSON chunk is so): refused at the first byte
// JSON text never holds, having read one block of it, its peak a block's.
TEST(GltfLoader, JsonTextThatBreaksIntoBytesJsonNeverHoldsIsRefusedWhereItBreaks) {
    const std::string dir = temp_folder("zeros_behind_opening");
    // Correct JSON as far as it goes, so the first thing wrong in the file is the zero that
    // follows.
    const std::string opening = R"({"asset":{"version":"2.0"},"scenes":[)";
    ASSERT_TRUE(write_entire_file(dir + "zeros.gltf", opening));
    // One byte under the loader's limit, so the file is not refused for its size. The zeros come
    // from extending the file, not from writing them.
    ASSERT_EQ(::truncate((dir + "zeros.gltf").c_str(), static_cast<off_t>(kMaxGltfFileBytes - 1)), 0);
    // GLB: its header declares the file's length, its JSON chunk the rest.
    constexpr u32 kGlbBytes = u32{512} << 20;
    // The 12-byte file header and the 8-byte header of the JSON chunk. Both length fields are zero
    // here and are filled in by the two lines below; the chunk's length leaves out these 20 bytes.
    std::vector<u8> glb = {'g', 'l', 'T', 'F', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'J', 'S', 'O', 'N'};
    set_u32(&glb, 8, kGlbBytes);
    set_u32(&glb, 12, kGlbBytes - 20);
    glb.insert(glb.end(), opening.begin(), opening.end());
    ASSERT_TRUE(write_entire_file(dir + "zeros.glb", glb));
    ASSERT_EQ(::truncate((dir + "zeros.glb").c_str(), static_cast<off_t>(kGlbBytes)), 0);
    const struct {
        const char* file;
        // Counted from the start of the file, as in the logged message: the opening is 37 bytes
        // long, so the zeros begin at 37 in the .gltf and at 57 in the GLB, after its 20 header
        // bytes.
        size_t zerosFrom;
    } cases[] = {{"zeros.gltf", opening.size()}, {"zeros.glb", glb.size()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test::LogLines log;
        // Both measurements are differences from a value taken just before the load, so what the
        // test did earlier does not count.
        const u64 before = test::bytes_read_so_far();
        const long start = test::start_peak_measurement();
        GltfLoadResult r;
        EXPECT_FALSE(load_gltf_model(dir + c.file, &r));
        // The limits of 32 MiB in memory and 8 MiB read are small beside files of 512 MiB and
        // more, so taking in the whole text would exceed both.
        EXPECT_LT(test::peak_rise_kb(start), 32L * 1024) << "kB resident above the start";
        EXPECT_LT(test::bytes_read_so_far() - before, u64{8} << 20) << "bytes read before the refusal";
        EXPECT_TRUE(log.has("a byte 0x00 at byte " + std::to_string(c.zerosFrom) +
                            ", which JSON text holds only escaped"))
            << log.all();
        EXPECT_TRUE(r.model.nodes.empty());
    }
}

// Embedded data is decoded from the file's text straight into the buffer
// that keeps it: loading a model of 16 MiB of base64 (12 MiB of data) holds
// at its peak the text and the data, not further copies of either; a picture
// embedded the same way, or written with escapes, keeps its bytes.
TEST(GltfLoader, EmbeddedDataTakesItsTextAndItsBytesOnly) {
    GltfWriter quad = test::make_quad(false, {}, false);
    std::vector<u8> data = quad.bin;
    // The quad's bytes stay in front and filler follows, so the views still point at valid
    // geometry and the model can be checked after loading.
    data.resize(size_t{12} << 20, 7);
    json d = json::parse(quad.json(""));
    d["buffers"][0] = {{"byteLength", data.size()}, {"uri", test::base64_data_uri("application/octet-stream", data)}};
    const std::string dir = temp_folder("embedded");
    ASSERT_TRUE(write_entire_file(dir + "embedded.gltf", d.dump()));
    // The document and the data are released before the start is measured, so that the test's own
    // copies are not part of the baseline.
    d = json();
    data = std::vector<u8>();
    const long start = test::start_peak_measurement();
    {
        GltfLoadResult r;
        ASSERT_TRUE(load_gltf_model(dir + "embedded.gltf", &r));
        EXPECT_EQ(vertex(r.model.nodes[0].primitives[0], 2).x, 1.0f);
    }
    // 16 MiB of text, 12 MiB of data and 16 MiB to spare. One more whole copy of the text would
    // use up all that is spare.
    EXPECT_LT(test::peak_rise_kb(start), (16L + 12 + 16) * 1024) << "kB resident above the start";

    const std::vector<u8> png = test::fake_png_bytes();
    std::string escaped = test::make_quad(true, {}, false, test::base64_data_uri("image/png", png)).json("");
    const size_t slash = escaped.find("image/png");
    ASSERT_NE(slash, std::string::npos);
    // In JSON, \/ stands for a plain slash, so the uri means the same while its text in the file
    // differs. The loader cannot then decode straight from the file's text without minding the
    // escapes.
    escaped.replace(slash, 9, "image\\/png");
    GltfLoadResult r;
    ASSERT_TRUE(load_text(escaped, &r));
    ASSERT_EQ(r.textures.size(), 1u);
    ASSERT_NE(r.textures[0].bytes, nullptr);
    EXPECT_EQ(*r.textures[0].bytes, png);
}

TEST(GltfLoader, FuzzSeedsAreTheFixtures) {
    const auto text = [](const std::string& s) { return std::vector<u8>(s.begin(), s.end()); };
    // These builders give the same bytes on each run, since the JSON library writes object keys in
    // sorted order; otherwise the comparison with the stored files could not hold.
    const std::vector<std::pair<std::string, std::vector<u8>>> seeds = {
        {"textured_quad.glb", test::make_quad(false, test::fake_png_bytes(), true).glb()},
        {"unlit_quad.gltf", text(test::make_quad(true, {}, false).json(""))},
        {"sparse_quad.gltf", text(test::make_sparse_quad().json(""))},
        {"no_normals.glb", test::make_quad_without_normals().glb()},
        {"skinned_strip.glb", test::make_skinned_strip().glb()},
        {"cubic_spline.gltf", text(test::make_cubic_spline().json(""))},
    };
    // The variable only has to be set, whatever its value. A normal run just compares and leaves
    // the seed folder untouched.
    const bool write = std::getenv("KAVO_WRITE_GLTF_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        const std::string path = std::string(KAVO_GLTF_SEED_DIR) + "/" + name;
        if (write) {
            create_directories(KAVO_GLTF_SEED_DIR);
            ASSERT_TRUE(write_entire_file(path, bytes));
        }
        // Runs after a write as well, so a rewritten seed is read back and checked. As an EXPECT
        // it lets one run report each seed that differs.
        EXPECT_EQ(read_entire_file(path), bytes) << name << " differs: rerun with KAVO_WRITE_GLTF_SEEDS=1";
        GltfLoadResult r;
        // Each seed has to load, so that the fuzzer starts from models that reach the animation
        // and skinning code and not from files refused at once.
        EXPECT_TRUE(load_gltf_model_from_memory(bytes.data(), bytes.size(), "", name, &r)) << name;
    }
}

} // namespace
} // namespace Kavo
