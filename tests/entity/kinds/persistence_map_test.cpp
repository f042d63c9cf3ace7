// The persistence map on llvmpipe: a top-down trace that keeps what was drawn,
// the higher surface winning, heights outside -0.5 m .. 49.5 m left out,
// "only render" lists, resolution changes, the read-back on demand and the
// capture it offers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "entity/entity_factory.h"
#include "entity/persistence_map.h"
#include "entity_gl_fixture.h"
#include "graphics/gl/global.h"
#include "graphics/shader/shader_handle.h"
#include "math/matrix.h"

namespace Kavo {
namespace {

// A 4 m x 4 m horizontal square of one colour at the entity's place.
class FloorMarker : public Entity {
public:
    // The settings pointer may be null: addMarker passes nullptr and hands the real record to
    // addChild afterwards. A GL context must be current, since the mesh and shader are made here.
    FloorMarker(SceneHost* host, Config::EntitySettings* settings, test::TestHost& gl, Vec4 color)
        : Entity(host, settings), color_(color) {
        quad_ = gl.getMeshFactory().instanceVertTex("quad");
        shader_ = Shader(ShaderHandleText::build("floor_marker", R"(#version 450
layout(location = 0) in vec3 vertex_pos;
uniform mat4 mvp;
void main() { gl_Position = mvp * vec4(vertex_pos.x * 2.0, 0.0, vertex_pos.y * 2.0, 1.0); }
)",
                                                 R"(#version 450
uniform vec4 color;
out vec4 out_color;
void main() { out_color = color; }
)"));
    }

protected:
    // The shader lays the quad flat by putting its y on the z axis, so the whole marker sits at
    // the entity's own height. The view-projection comes from whichever pass is drawing, which
    // lets the map's top-down pass draw the marker without special handling.
    void doDraw(DrawParameters*, const Mat4* model, const Mat4* viewProjection) override {
        shader_.setMat4("mvp", mat4_mul(*viewProjection, *model));
        shader_.setVec4("color", color_);
        quad_->draw(shader_);
    }

private:
    Vec4 color_;
    std::shared_ptr<MeshHandleBase> quad_;
    Shader shader_;
};

// Tests add a map and markers, call frame(), then read the map's texture. Markers are moved
// between frames by writing to their settings, which the next update picks up.
class PersistenceMapTest : public test::EntityGlTest {
protected:
    void SetUp() override {
        EntityGlTest::SetUp();
        scene.manager.init(&scene);
        // The render thread's depth convention: the greater depth wins.
        gl_set_depth_test(true);
        // Height grows with depth in the map's projection, so this comparison lets the higher
        // surface win. At equal depth the later draw wins.
        gl_set_depth_func(DepthFunc::GreaterOrEqual);
        // Scene 0 is looked up only after the manager's init above.
        root = scene.manager.getScenes()[0]->getRootEntity();
    }
    // The tree takes ownership; the returned pointer is only borrowed and must not be used once
    // the marker is removed.
    FloorMarker* addMarker(Vec3 at, Vec4 color) {
        auto marker = std::make_unique<FloorMarker>(&scene, nullptr, *host, color);
        FloorMarker* raw = marker.get();
        Config::EntitySettings record;
        record.position = at;
        root->addChild(std::move(marker), record);
        return raw;
    }
    // The map is square both ways: resolution is in pixels per side, size in metres per side.
    PersistenceMap* addMap(i32 resolution, i32 size) {
        Config::EntitySettings record;
        record.type = Config::EntityType::persistence_map;
        record.typeData.persistence_map.width = resolution;
        record.typeData.persistence_map.height = resolution;
        record.typeData.persistence_map.size_x = size;
        record.typeData.persistence_map.size_z = size;
        // Made from the record, which the tree then keeps as the entity's own.
        auto map = std::make_unique<PersistenceMap>(&scene, &record);
        PersistenceMap* raw = map.get();
        root->addChild(std::move(map), record);
        return raw;
    }
    // One frame: update the tree (the map queues its pass) and run the queued calls.
    void frame() {
        std::vector<DeferredCall> calls;
        UpdateParameters params;
        params.deferredCalls = &calls;
        root->update(&params, Mat4::identity());
        // The pass is only queued during the update, so the texture holds this frame's drawing
        // only after this loop. The registry rebuild follows it, so a marker added before this
        // frame enters the registry too late for this pass.
        for (const DeferredCall& c : calls) {
            c.function(c.argument);
        }
        scene.reg.rebuild(scene.manager);
    }
    // The map's pixel over a world point (x, z); rows from the bottom (-z).
    static const u8* pixel(const std::vector<u8>& rgba, i32 resolution, i32 size, r32 x, r32 z) {
        // With 64 pixels over 100 m, x = -30 gives (-0.3 + 0.5) * 64 = 12.8, column 12, and z =
        // -20 gives 19.2, row 19. A coordinate of exactly size / 2 gives column or row 64, one
        // past the end, so points must lie inside the map.
        const i32 col = static_cast<i32>((x / size + 0.5f) * resolution);
        const i32 row = static_cast<i32>((z / size + 0.5f) * resolution);
        // The row stride is the same resolution, so this works for square maps only. The pointer
        // goes into rgba and lasts only as long as that vector is left alone.
        return &rgba[(static_cast<size_t>(row) * resolution + col) * 4];
    }

    Entity* root = nullptr;
};

// Both colours are opaque and use separate channels, so alpha 0 means an untouched pixel and one
// channel tells which marker was drawn.
const Vec4 kRed{1, 0, 0, 1};
const Vec4 kGreen{0, 1, 0, 1};

TEST_F(PersistenceMapTest, KeepsATrailAndTheHigherSurface) {
    PersistenceMap* map = addMap(64, 100);
    // A new map starts empty.
    for (u8 b : test::read_rgba(map->getDownloadTexture(0))) {
        ASSERT_EQ(b, 0);
    }
    FloorMarker* moving = addMarker(Vec3{-30, 0, -20}, kRed);
    frame();
    moving->getSettings()->position = Vec3{30, 0, 25};
    frame();
    std::vector<u8> px = test::read_rgba(map->getDownloadTexture(0));
    EXPECT_EQ(pixel(px, 64, 100, -30, -20)[0], 255) << "the earlier place was lost";
    EXPECT_EQ(pixel(px, 64, 100, 30, 25)[0], 255);
    EXPECT_EQ(pixel(px, 64, 100, 0, 0)[3], 0);

    // Heights: 10 m above hides ground level, drawn in either order; outside the range nothing.
    struct Case {
        const char* name;
        Vec3 first;
        Vec3 second;
        Vec4 expected;
    };
    // Depth is (y + 0.5) / 50: 10 m gives 0.21 and beats ground level at 0.01, while 49.6 m gives
    // 1.002 and -0.6 m gives -0.002, both clipped. Each case has its own place because the map
    // keeps the pixels of earlier ones.
    const Case cases[] = {
        {"high then low", Vec3{-10, 10, 10}, Vec3{-10, 0, 10}, kRed},
        {"low then high", Vec3{10, 0, -10}, Vec3{10, 10, -10}, kGreen},
        {"too high", Vec3{20, 49.6f, 20}, Vec3{20, 60, 20}, Vec4{0, 0, 0, 0}},
        {"too low", Vec3{-20, -0.6f, -30}, Vec3{-20, -5, -30}, Vec4{0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloorMarker* a = addMarker(c.first, kRed);
        FloorMarker* b = addMarker(c.second, kGreen);
        frame();
        px = test::read_rgba(map->getDownloadTexture(0));
        const u8* p = pixel(px, 64, 100, c.first.x, c.first.z);
        EXPECT_EQ(p[0], static_cast<u8>(c.expected.x * 255));
        EXPECT_EQ(p[1], static_cast<u8>(c.expected.y * 255));
        root->queueChildRemoval(a);
        root->queueChildRemoval(b);
        frame();
    }
}

TEST_F(PersistenceMapTest, OnlyListedEntitiesAndResolutionChanges) {
    PersistenceMap* map = addMap(32, 100);
    addMarker(Vec3{-25, 0, 0}, kRed);
    FloorMarker* listed = addMarker(Vec3{25, 0, 0}, kGreen);
    // The nil uuid names no entity and must neither hide the listed marker nor let others in.
    map->getSettings()->typeData.persistence_map.only_render_entities = {Uuid{}, listed->getUuid()};
    // frame() rebuilds the registry only after drawing, so the new markers have to be entered here
    // first.
    scene.reg.rebuild(scene.manager);
    frame();
    std::vector<u8> px = test::read_rgba(map->getDownloadTexture(0));
    EXPECT_EQ(pixel(px, 32, 100, -25, 0)[0], 0) << "an entity left off the list was drawn";
    EXPECT_EQ(pixel(px, 32, 100, 25, 0)[1], 255);

    // A new size keeps the pixels; a new resolution starts a new, empty map.
    map->getSettings()->typeData.persistence_map.only_render_entities.clear();
    map->getSettings()->typeData.persistence_map.size_x = 200;
    // Moved away so that the pixel checked below, column 24 and row 16, can be green only from the
    // earlier frame.
    listed->getSettings()->position = Vec3{-80, 0, 30};
    frame();
    px = test::read_rgba(map->getDownloadTexture(0));
    EXPECT_EQ(px.size(), 32u * 32u * 4u);
    EXPECT_EQ(pixel(px, 32, 100, 25, 0)[1], 255) << "a new size lost the map";
    map->getSettings()->typeData.persistence_map.width = 48;
    map->getSettings()->typeData.persistence_map.size_x = 100;
    map->getSettings()->typeData.persistence_map.only_render_entities = {listed->getUuid()};
    listed->getSettings()->position = Vec3{0, 0, 0};
    frame();
    px = test::read_rgba(map->getDownloadTexture(0));
    // Only the width changed, so the map is now 48 by 32 and pixel() no longer fits it.
    ASSERT_EQ(px.size(), 48u * 32u * 4u);
    i32 lit = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
        lit += px[i + 1] != 0 ? 1 : 0;
    }
    EXPECT_GT(lit, 0);
    // A pixel is now about 2.08 m by 3.13 m, so the 4 m marker centred on a pixel corner covers 2
    // columns by 2 rows, 4 pixels.
    EXPECT_LT(lit, 6) << "the old map survived the resolution change";
}

TEST_F(PersistenceMapTest, ReadBackOnDemandAndCapture) {
    PersistenceMap* map = addMap(40, 100);
    addMarker(Vec3{0, 0, 0}, kRed);
    PersistenceMapImage image;
    EXPECT_FALSE(map->getImage(&image)) << "no read-back before anybody asked";
    bool got = false;
    // The read-back thread offers an image a few frames after it was asked for.
    for (i32 i = 0; i < 400 && !got; ++i) {
        frame();
        got = map->getImage(&image);
    }
    ASSERT_TRUE(got) << "no read-back image within 400 frames";
    EXPECT_EQ(image.width, 40);
    EXPECT_EQ(image.height, 40);
    i32 red = 0;
    for (i32 i = 0; i < 40 * 40; ++i) {
        // The read-back image has three bytes per pixel, not four as in the texture, with no
        // padding between rows.
        red += image.data[i * 3] == 255 ? 1 : 0;
    }
    EXPECT_GT(red, 0);

    const std::vector<VideoCaptureInfo> captures = map->getVideoCaptures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(map->getVideoCapture(0), captures[0].capture);
    EXPECT_EQ(map->getVideoCapture(1), nullptr);
    EXPECT_EQ(map->getSettings()->typeData.persistence_map.capture_uuid, captures[0].captureUuid);
    Config::PanoramaVideoStream* stream = map->getStreamSettings(0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->typeData.video.capture.impl, Config::PanoramaVideoStreamCaptureVideoType::virtual_camera);
    EXPECT_EQ(map->getStreamTextureSize(0).x, 40);
    EXPECT_STREQ(map->getTypeName(), "Persistence Map");
}

TEST(PersistenceMapProjection, MapsHeightToDepth) {
    // Unequal sizes show that x and z are scaled separately.
    const Mat4 vp = persistence_map_view_projection(100, 50);
    struct Case {
        Vec3 world;
        Vec4 clip;
    };
    // x = 50 is half of 100, hence 1, and z = 25 is half of 50. Ground level lies 0.5 m above the
    // lower limit of a 50 m range, hence 0.01. w stays 1 because the projection is orthographic.
    const Case cases[] = {
        {Vec3{50, 0, 0}, Vec4{1, 0, 0.01f, 1}},
        {Vec3{0, 0, 25}, Vec4{0, 1, 0.01f, 1}},
        {Vec3{0, 49.5f, 0}, Vec4{0, 0, 1.0f, 1}},
        {Vec3{0, -0.5f, 0}, Vec4{0, 0, 0.0f, 1}},
    };
    for (const Case& c : cases) {
        const Vec4 got = vp * Vec4{c.world.x, c.world.y, c.world.z, 1};
        EXPECT_NEAR(got.x, c.clip.x, 1e-6f);
        EXPECT_NEAR(got.y, c.clip.y, 1e-6f);
        EXPECT_NEAR(got.z, c.clip.z, 1e-6f);
        EXPECT_NEAR(got.w, c.clip.w, 1e-6f);
    }
    // Sizes of 0 from a hand-edited file are taken as the smallest the panel allows.
    EXPECT_TRUE(std::isfinite((persistence_map_view_projection(0, 0) * Vec4{1, 1, 1, 1}).x));
}

} // namespace
} // namespace Kavo
