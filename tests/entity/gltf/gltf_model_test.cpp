// The glTF model entity on llvmpipe: generated files in their three forms
// load, upload their textures and draw where expected; lighting from model
// light sources; a skinned strip bends as the CPU computes; malformed files
// leave an empty model; light sources point the same whatever their scale.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <EGL/egl.h>

#include "entity/entity_factory.h"
#include "entity/gltf/gltf_fixtures.h"
#include "entity/gltf_model.h"
#include "entity/model_light_source.h"
#include "entity/obj_model.h"
#include "gl_test_env.h"
#include "graphics/gl/gl_async_worker.h"
#include "graphics/gl/gl_context.h"
#include "graphics/gl/global.h"
#include "graphics/target/target.h"
#include "graphics/texture/texture_factory.h"
#include "math/rotation.h"
#include "scene/scene_test_support.h"
#include "test_host.h"
#include "utils/file.h"

namespace Kavo {
namespace {

// The rendering tests write their input files into a temporary folder, build entities on them with
// services(), render the tree into a small off-screen target and check single pixels of the bytes
// read back. The GL host, the decoding worker and the texture factory are made once for the suite,
// while the scene host and the folder belong to a single test. Decoded images reach their textures
// through factory->update(), so a test whose colours come from a picture calls awaitTextures()
// before render(). The last two tests use no fixture and check the light transform and the
// collider arithmetic directly.
constexpr i32 kSide = 64;

struct Rgba {
    u8 r, g, b, a;
};

class GltfModelTest : public ::testing::Test {
protected:
    // The order matters: the worker's context shares with the one current on this thread, so that
    // one must exist first, and the factory needs a started worker. A failing ASSERT returns at
    // once and leaves the later pointers null, which TearDownTestSuite can still delete.
    static void SetUpTestSuite() {
        ASSERT_TRUE(test::render_thread_with_gl()) << test::gl_test_context_error();
        gl = new test::TestHost();
        worker = new GlAsyncWorker();
        // The decoding worker shares the headless context (no display needed).
        ASSERT_TRUE(worker->start(GlContext::New::createSharedEgl(eglGetCurrentDisplay(), eglGetCurrentContext())));
        factory = new TextureFactory(TextureFactory::create());
        factory->setAsyncWorker(worker);
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the factory was handed the worker's pointer, so it goes
        // before the worker.
        delete factory;
        delete worker;
        delete gl;
    }
    void SetUp() override {
        ASSERT_TRUE(test::render_thread_with_gl());
        // The trailing slash lets the tests append a bare file name to dir.
        dir = test::make_temp_dir("gltf_model") + "/";
    }

    // The projectDirectory lambda captures this and reads dir at each call, so nothing may call it
    // after the fixture is gone. ObjModel takes the same services.
    GltfModelServices services() {
        GltfModelServices s;
        s.graphics = gl;
        s.textures = factory;
        s.projectDirectory = [this] { return dir; };
        return s;
    }

    // Callers keep the returned record in a variable that outlives the entity, because the entity
    // is given its address and loadModelFile() writes the new file name back into it.
    Config::EntitySettings record(const std::string& file) {
        Config::EntitySettings r = SceneTest::make_record("model", Config::EntityType::gltf_model);
        r.typeData.gltf_model.file = file;
        return r;
    }

    // Waits (bounded) until the texture factory has filled every texture of the model.
    void awaitTextures(GltfModel& model) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            factory->update();
            bool done = true;
            for (const Texture& t : *model.getTextures()->lock()) {
                // A width of 1 counts as not yet loaded, so pictures used with this wait must be
                // wider than one texel. A model without textures leaves done true and returns in
                // the first round.
                done = done && t.isValid() && t.getWidth() > 1;
            }
            if (done) {
                return;
            }
            // ASSERT leaves only this function, not the calling test, which then goes on to its
            // pixel checks.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "texture images were not decoded within 30 s";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Updates the tree by dt and draws it into a fresh target; RGBA rows bottom first.
    std::vector<u8> render(Entity& root, const Mat4& viewProjection, r64 dt = 0.0) {
        // The update comes first, so edits made to a record or a queued child removal since the
        // last call show in this picture. The default dt of 0 does not advance animations.
        UpdateParameters params;
        params.dt = dt;
        std::vector<DeferredCall> deferred;
        params.deferredCalls = &deferred;
        root.update(&params, Mat4::identity());
        // Calls queued during the update run once the walk over the tree is over, and before the
        // draw.
        for (const DeferredCall& call : deferred) {
            call.function(call.argument);
        }
        Texture color = Texture::create({kSide, kSide}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                        TextureWrap::ClampToEdge);
        RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
        target.bind();
        gl_set_viewport(0, 0, kSide, kSide);
        // The clear colour is opaque black, so an uncovered pixel shows as r, g and b all 0; its
        // alpha tells nothing.
        target.clear({0, 0, 0, 1});
        target.clearDepth();
        gl_set_depth_test(false);
        DrawParameters draw;
        root.draw(&draw, Mat4::identity(), viewProjection);
        target.unbind();
        return test::read_rgba(color);
    }

    // Maps -1..1 to 0..kSide and clamps, because exactly 1 would give column 64, one past the end.
    // For example 0.45 gives 1.45 / 2 * 64 = 46.4, pixel 46. y needs no flip since the rows run
    // bottom first.
    static Rgba pixel(const std::vector<u8>& rgba, r32 ndcX, r32 ndcY) {
        const i32 x = std::clamp(static_cast<i32>((ndcX + 1) / 2 * kSide), 0, kSide - 1);
        const i32 y = std::clamp(static_cast<i32>((ndcY + 1) / 2 * kSide), 0, kSide - 1);
        const u8* p = &rgba[(static_cast<size_t>(y) * kSide + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    static inline test::TestHost* gl = nullptr;
    static inline GlAsyncWorker* worker = nullptr;
    static inline TextureFactory* factory = nullptr;
    // The scene host the entities live in, not to be confused with gl, the graphics host handed
    // over in services(). gtest makes a new fixture object per test, so this one starts fresh.
    SceneTest::TestHost host;
    std::string dir;
};

// The same blue picture reaches the model as a file beside it, inside the .glb and as a data URI,
// and must look the same each time.
TEST_F(GltfModelTest, UnlitQuadCoversItsPixelsInEveryStorageForm) {
    std::vector<u8> blue(4 * 4 * 4);
    for (size_t i = 0; i < blue.size(); i += 4) {
        blue[i + 2] = 255;
        blue[i + 3] = 255;
    }
    const std::vector<u8> png = test::encode_png(4, 4, blue);
    const test::GltfWriter external = test::make_quad(true, {}, false, "blue.png");
    ASSERT_TRUE(write_entire_file(dir + "blue.png", png));
    ASSERT_TRUE(write_entire_file(dir + "quad.bin", external.bin));
    ASSERT_TRUE(write_entire_file(dir + "quad.gltf", external.json("quad.bin")));
    ASSERT_TRUE(write_entire_file(dir + "quad.glb", test::make_quad(true, png, true).glb()));
    ASSERT_TRUE(write_entire_file(
        dir + "inline.gltf", test::make_quad(true, {}, false, test::base64_data_uri("image/png", png)).json("")));
    // The control case: without a picture the quad is red, which proves that the blue of the
    // others comes from the texture.
    ASSERT_TRUE(write_entire_file(dir + "plain.gltf", test::make_quad(true, {}, false).json("")));

    struct Case {
        const char* file;
        Rgba colour;
    };
    for (const Case& c : {Case{"quad.gltf", {0, 0, 255, 255}}, Case{"quad.glb", {0, 0, 255, 255}},
                          Case{"inline.gltf", {0, 0, 255, 255}}, Case{"plain.gltf", {255, 0, 0, 255}}}) {
        SCOPED_TRACE(c.file);
        Config::EntitySettings rec = record(c.file);
        GltfModel model(&host, &rec, services());
        ASSERT_EQ(model.getModel().nodes.size(), 1u);
        awaitTextures(model);
        // Half size: the quad covers the middle half of the target.
        const std::vector<u8> px = render(model, Mat4::scale({0.5f, 0.5f, 0.5f}));
        // At half size the quad spans pixels 16 to 47. The samples at 0.45 and -0.45 fall on
        // pixels 46 and 17, just inside the edges.
        for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {0.45f, 0.45f}, {-0.45f, -0.45f}, {0.45f, -0.45f}}) {
            const Rgba p = pixel(px, x, y);
            EXPECT_EQ(p.r, c.colour.r) << x << ", " << y;
            EXPECT_EQ(p.g, c.colour.g) << x << ", " << y;
            EXPECT_NEAR(p.b, c.colour.b, 1) << x << ", " << y;
        }
        // Just outside: 0.6 falls on pixel 51 and -0.6 on pixel 12.
        for (const auto& [x, y] : {std::pair{0.6f, 0.0f}, {0.0f, -0.6f}, {-0.9f, 0.9f}}) {
            const Rgba p = pixel(px, x, y);
            EXPECT_EQ(p.r + p.g + p.b, 0) << "outside the quad at " << x << ", " << y;
        }
        EXPECT_EQ(model.lastDrawCalls(), 1);
    }
}

TEST_F(GltfModelTest, LitSideIsBrighterThanTheUnlitSide) {
    ASSERT_TRUE(write_entire_file(dir + "lit.gltf", test::make_quad(false, {}, false).json("")));
    Config::EntitySettings rootRecord = SceneTest::make_record("root");
    Entity root(&host, &rootRecord);
    Config::EntitySettings modelRecord = record("lit.gltf");
    modelRecord.position = {0, 0, -2};
    Config::EntitySettings lightRecord = SceneTest::make_record("light", Config::EntityType::model_light_source);
    lightRecord.typeData.model_light_source.intensity = 3.0f;
    // The entities below keep the addresses of these list elements, so the list is filled
    // completely first. Later edits must go to rootRecord.children, not to modelRecord or
    // lightRecord, which were only copied.
    rootRecord.children = {modelRecord, lightRecord};
    root.appendChild(std::make_unique<GltfModel>(&host, &rootRecord.children[0], services()));
    root.appendChild(std::make_unique<ModelLightSource>(&host, &rootRecord.children[1]));
    // The quad at z = -2 lands on depth 0 (inside either clip-depth convention).
    const Mat4 vp = Mat4::scale({0.5f, 0.5f, 0.1f}) * Mat4::translation({0, 0, 2});

    // The light points along its -z: onto the quad's front.
    const Rgba facing = pixel(render(root, vp), 0, 0);
    // Turned half a turn about y it lights the back, which the front does not see.
    rootRecord.children[1].rotation = Rotation::fromEulerDeg({0, 180, 0});
    // The light entity is not rebuilt; the update inside render() picks up the rotation edited in
    // its record.
    const Rgba away = pixel(render(root, vp), 0, 0);
    EXPECT_GT(facing.r, 100);
    // Shades are compared with wide margins instead of exact values: if the unlit side reads 20,
    // the lit one must exceed 100.
    EXPECT_GT(facing.r, away.r + 80);
    EXPECT_GT(facing.r, facing.g + 100) << "a red material stays red (a little white specular aside)";

    // No light source: the default lights light the front from above.
    root.queueChildRemoval(root.getChildren()[1].get());
    // The removal queued above takes effect within this render() call.
    const Rgba defaults = pixel(render(root, vp), 0, 0);
    EXPECT_GT(defaults.r, 60);
}

TEST_F(GltfModelTest, SkinnedStripBendsAsTheCpuComputes) {
    ASSERT_TRUE(write_entire_file(dir + "strip.glb", test::make_skinned_strip().glb()));
    Config::EntitySettings rec = record("strip.glb");
    GltfModel model(&host, &rec, services());
    ASSERT_EQ(model.getModel().skins.size(), 1u);
    // The strip y in [0, 2] around the middle of the target.
    const Mat4 vp = Mat4::scale({0.45f, 0.45f, 0.45f}) * Mat4::translation({0, -1, 0});
    // Repeats by hand what vp does to a point and must change along with it: strip height 1.6
    // lands at 0.45 * 0.6 = 0.27.
    const auto ndc = [](r32 x, r32 y) { return std::pair{0.45f * x, 0.45f * (y - 1)}; };
    const auto green = [&](const std::vector<u8>& px, r32 x, r32 y) {
        const auto [nx, ny] = ndc(x, y);
        return pixel(px, nx, ny).g > 200;
    };

    // With dt 0 this is the pose at the start of the animation, and it leaves the model's time at
    // 0 for the next render.
    const std::vector<u8> straight = render(model, vp);
    EXPECT_TRUE(green(straight, 0, 1.6f));
    EXPECT_FALSE(green(straight, -0.6f, 1.0f));

    // Just before the end of the animation: the top turned 90 degrees to -x.
    const r32 t = 0.999f;
    // The model's time adds up over updates. The first render added 0, so it now stands at t, the
    // same time the CPU positions are computed for.
    const std::vector<u8> bent = render(model, vp, t);
    const std::vector<r32> cpu = test::skinned_strip_positions(t);
    // The top edge's centre and the middle of the turned segment, from the CPU positions.
    const r32 topX = (cpu[12] + cpu[15]) / 2, topY = (cpu[13] + cpu[16]) / 2;
    // The positions are a flat list of x, y, z, so vertex n starts at 3 * n. Indices 6 and 9 are
    // vertices 2 and 3, the strip's middle row; 12 and 15 above are vertices 4 and 5, its top
    // edge.
    const r32 midX = (cpu[6] + cpu[9]) / 2, midY = (cpu[7] + cpu[10]) / 2;
    // A tenth of the way back from the top edge towards the middle row, so the sample does not sit
    // on the border itself.
    EXPECT_TRUE(green(bent, 0.9f * topX + 0.1f * midX, 0.9f * topY + 0.1f * midY));
    EXPECT_TRUE(green(bent, (topX + midX) / 2, (topY + midY) / 2));
    EXPECT_FALSE(green(bent, 0, 1.6f)) << "the top no longer stands upright";
    EXPECT_TRUE(green(bent, 0, 0.5f)) << "the bottom follows joint 0, which does not move";
}

TEST_F(GltfModelTest, RefusedFilesLeaveAnEmptyModelThatDrawsNothing) {
    test::GltfWriter broken = test::make_quad(true, {}, false);
    // Names node 5 as a child although the quad has a single node, so the JSON parses but the
    // reference leads nowhere.
    broken.doc["nodes"][0]["children"] = {5};
    ASSERT_TRUE(write_entire_file(dir + "broken.gltf", broken.json("")));
    // Begins with the right four magic bytes, so a check of those alone would let it through.
    ASSERT_TRUE(write_entire_file(dir + "garbage.glb", std::string("glTF not really")));
    for (const char* file : {"broken.gltf", "garbage.glb", "missing.gltf"}) {
        SCOPED_TRACE(file);
        Config::EntitySettings rec = record(file);
        GltfModel model(&host, &rec, services());
        EXPECT_TRUE(model.getModel().nodes.empty());
        const std::vector<u8> px = render(model, Mat4::identity());
        // A quad that had loaded would be red here, at the centre of the target.
        EXPECT_EQ(pixel(px, 0, 0).r, 0);
        EXPECT_EQ(model.lastDrawCalls(), 0);
    }
    // The reload call: no file there, nothing changes; a good file replaces the model.
    ASSERT_TRUE(write_entire_file(dir + "good.gltf", test::make_quad(true, {}, false).json("")));
    Config::EntitySettings rec = record("broken.gltf");
    GltfModel model(&host, &rec, services());
    // A failed load must leave the record's file name alone; only a successful one stores the new
    // name there.
    EXPECT_FALSE(model.loadModelFile("nothing-here.gltf"));
    EXPECT_EQ(rec.typeData.gltf_model.file, "broken.gltf");
    EXPECT_TRUE(model.loadModelFile("good.gltf"));
    EXPECT_EQ(rec.typeData.gltf_model.file, "good.gltf");
    EXPECT_EQ(model.getModel().nodes.size(), 1u);
}

TEST_F(GltfModelTest, ObjModelDrawsAlikeWhateverLightsTheSceneHolds) {
    // One face with four corners, counted from 1 as OBJ files do, so the loader has to split it
    // into triangles.
    ASSERT_TRUE(write_entire_file(dir + "quad.obj", std::string("v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf 1 2 3 4\n")));
    Config::EntitySettings rootRecord = SceneTest::make_record("root");
    Entity root(&host, &rootRecord);
    Config::EntitySettings objRecord = SceneTest::make_record("obj", Config::EntityType::model);
    objRecord.typeData.model.mesh = "quad.obj";
    Config::EntitySettings lightRecord = SceneTest::make_record("light", Config::EntityType::model_light_source);
    lightRecord.typeData.model_light_source.intensity = 10.0f;
    rootRecord.children = {objRecord, lightRecord};
    auto obj = std::make_unique<ObjModel>(&host, &rootRecord.children[0], services());
    // Checked before the move below, after which obj is null.
    ASSERT_TRUE(obj->hasMesh());
    root.appendChild(std::move(obj));
    const Mat4 vp = Mat4::scale({0.5f, 0.5f, 0.5f});
    const std::vector<u8> alone = render(root, vp);
    root.appendChild(std::make_unique<ModelLightSource>(&host, &rootRecord.children[1]));
    const std::vector<u8> lit = render(root, vp);
    // Compares all 64 * 64 * 4 bytes, so a change in a single pixel from adding the light fails
    // the test.
    EXPECT_EQ(alone, lit);
    // Covered: the placeholder texture plus the facet shade; outside: the clear colour.
    const Rgba inside = pixel(alone, 0.1f, 0.1f), outside = pixel(alone, 0.8f, 0.8f);
    EXPECT_GT(inside.r, 0);
    EXPECT_EQ(inside.a, 255);
    EXPECT_EQ(outside.r + outside.g + outside.b, 0);

    // A texture without a mesh path loads nothing; a missing mesh keeps the entity meshless.
    for (const char* mesh : {"", "missing.obj"}) {
        Config::EntitySettings r = SceneTest::make_record("obj", Config::EntityType::model);
        r.typeData.model.mesh = mesh;
        r.typeData.model.texture = "blue.png";
        ObjModel empty(&host, &r, services());
        EXPECT_FALSE(empty.hasMesh()) << mesh;
        EXPECT_FALSE(empty.hasTexture()) << mesh;
        EXPECT_EQ(pixel(render(empty, vp), 0, 0).r, 0) << mesh;
    }
}

TEST_F(GltfModelTest, SourceDrawsItsClonesInOneInstancedDraw) {
    ASSERT_TRUE(write_entire_file(dir + "quad.gltf", test::make_quad(true, {}, false).json("")));
    // loadEntities() creates entities by their kind, so the kind must be registered before the
    // scene is loaded.
    register_gltf_model_entity_kind(services());
    host.manager.init(&host);
    Config::EntitySettings& sceneRoot = host.project.scene_manager.scenes[0].root_entity;
    Config::EntitySettings source = record("quad.gltf");
    source.position = {-2, 0, 0};
    Config::EntitySettings clone = record("");
    clone.position = {2, 0, 0};
    // Clones name their source by uuid. The copy of source put into sceneRoot.children carries the
    // same uuid, so the link holds.
    clone.typeData.gltf_model.clone_model = source.uuid;
    // A clone of a clone, and a chain that loops: both settle on an answer.
    Config::EntitySettings loopA = record(""), loopB = record("");
    loopA.typeData.gltf_model.clone_model = loopB.uuid;
    loopB.typeData.gltf_model.clone_model = loopA.uuid;
    loopA.typeData.gltf_model.colliders.resize(3);
    sceneRoot.children = {source, clone, loopA, loopB};
    host.manager.getScenes()[0]->loadEntities(&sceneRoot);
    // Comes after loadEntities(), so that the registry is built from a scene that already holds
    // its entities.
    host.reg.rebuild(host.manager);
    Entity* root = host.manager.getScenes()[0]->getRootEntity();
    auto* sourceModel = dynamic_cast<GltfModel*>(root->getChildren()[0].get());
    auto* cloneModel = dynamic_cast<GltfModel*>(root->getChildren()[1].get());
    auto* loop = dynamic_cast<GltfModel*>(root->getChildren()[2].get());
    ASSERT_NE(sourceModel, nullptr);
    ASSERT_NE(cloneModel, nullptr);
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(cloneModel->getModel().nodes.empty()) << "a clone loads nothing of its own";
    // Compares addresses: the clone must hand out the source record's own list, not a copy of it.
    EXPECT_EQ(cloneModel->sourceColliders(), &sceneRoot.children[0].typeData.gltf_model.colliders);
    // Reaching this line already shows that following loopA to loopB and back comes to an end.
    EXPECT_NE(loop->sourceColliders(), nullptr);

    // At a quarter of the size the source covers x from -0.75 to -0.25 and the clone 0.25 to 0.75,
    // leaving a gap at 0 that is checked below.
    const Mat4 vp = Mat4::scale({0.25f, 0.25f, 0.25f});
    const std::vector<u8> px = render(*root, vp);
    EXPECT_EQ(sourceModel->drawnCloneCount(), 1u);
    EXPECT_EQ(sourceModel->lastDrawCalls(), 1) << "one instanced draw for the source and its clone";
    EXPECT_EQ(cloneModel->lastDrawCalls(), 0);
    EXPECT_EQ(pixel(px, -0.5f, 0).r, 255) << "the source at x = -2";
    EXPECT_EQ(pixel(px, 0.5f, 0).r, 255) << "the clone at x = +2";
    EXPECT_EQ(pixel(px, 0, 0).r, 0);

    // A clone that goes away is drawn no more.
    root->queueChildRemoval(cloneModel);
    // The queued removal is carried out during this render, so cloneModel must not be used from
    // here on.
    const std::vector<u8> alone = render(*root, vp);
    EXPECT_EQ(sourceModel->drawnCloneCount(), 0u);
    EXPECT_EQ(pixel(alone, 0.5f, 0).r, 0);
    EXPECT_EQ(pixel(alone, -0.5f, 0).r, 255);
    // The registration outlives the test and its services point into this fixture, so it is
    // replaced by an empty one.
    register_entity_kind(Config::EntityType::gltf_model, {});
}

TEST(ModelLightSource, PointsAlongLocalMinusZWhateverItsScale) {
    Config::ModelLightSourceSettings settings;
    struct Case {
        const char* what;
        Mat4 world;
        Vec3 direction;
    };
    // A quarter turn about x carries (0, 0, -1) to (0, 1, 0). The angle is a rounded float, hence
    // the small tolerance in the checks below.
    const Mat4 aboutX = quat_to_mat4(quat_from_axis_angle(Vec3{1, 0, 0}, 1.5707963f));
    const Case cases[] = {
        {"identity", Mat4::identity(), {0, 0, -1}},
        {"90 degrees about x", aboutX, {0, 1, 0}},
        {"scaled", Mat4::scale({2, 3, 4}), {0, 0, -1}},
        {"turned and scaled", aboutX * Mat4::scale({5, 0.5f, 7}), {0, 1, 0}},
        {"moved", Mat4::translation({1, 2, 3}), {0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The direction has to come out at unit length. In the turned and scaled case -z first
        // grows to length 7 and is then turned to (0, 7, 0), yet (0, 1, 0) is expected.
        const ModelLight light = model_light_from_transform(settings, c.world);
        EXPECT_NEAR(light.direction.x, c.direction.x, 1e-5);
        EXPECT_NEAR(light.direction.y, c.direction.y, 1e-5);
        EXPECT_NEAR(light.direction.z, c.direction.z, 1e-5);
        // Element 12 holds the x translation of the column-major matrix, which is 1 in the moved
        // case.
        EXPECT_EQ(light.position.x, c.world.m[12]);
        // The range comes from the default settings and must not grow with the entity's scale.
        EXPECT_EQ(light.range, 25.0f);
    }
}

TEST(GltfModelPanel, ColliderExtentsTitlesAndWeight) {
    // The two ends may be typed in either order. Both -1, 3 and 3, -1 give size 4 and centre
    // offset 1, and reading back 1 - 2 and 1 + 2 yields the ends sorted.
    for (const Vec2 edited : {Vec2{-1, 3}, Vec2{3, -1}}) {
        r32 offset = 0, size = 0;
        gltf_collider_set_extent(edited, &offset, &size);
        EXPECT_EQ(size, 4.0f);
        EXPECT_EQ(offset, 1.0f);
        const Vec2 shown = gltf_collider_extent(offset, size);
        EXPECT_EQ(shown.x, -1.0f);
        EXPECT_EQ(shown.y, 3.0f);
    }
    Config::GltfModelCollider wheel;
    wheel.collider_type = Config::GltfModelColliderType::cylinder;
    wheel.id = "wheel";
    // ImGui shows the part before ### and takes the widget's identity from the rest, so renaming a
    // collider keeps its header's state, and the index tells apart colliders with equal titles.
    EXPECT_EQ(gltf_collider_title(wheel, 2), "Cylinder: wheel###_gtlf_collision_mesh_2");
    Config::GltfModelCollider box;
    // Without an id the title drops the colon too.
    EXPECT_EQ(gltf_collider_title(box, 0), "Box###_gtlf_collision_mesh_0");
    box.size = {1, 2, 3};
    wheel.size = {0.2f, 0.5f, 0.0f};
    // The box gives 1 * 2 * 3 = 6 units of volume at 1000 each. The cylinder has a zero extent and
    // must add nothing.
    EXPECT_FLOAT_EQ(gltf_colliders_total_weight({box, wheel}), 6000.0f);
}

} // namespace
} // namespace Kavo
