// The immediate-drawing test entity: every shape once a frame (the arc
// twice), the shape under the mouse redrawn in the hover colour, "Pillars"
// in place of the shapes, the mouse ring on the entity's plane, a
// calibration sphere child that is not stored; the list renders on llvmpipe.
#include <gtest/gtest.h>

#include <algorithm>

#include "entity/entity_factory.h"
#include "entity/im_draw_test.h"
#include "entity_gl_fixture.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "math/color.h"

namespace Kavo {
namespace {

class ImDrawTestEntityTest : public test::EntityGlTest {
protected:
    void SetUp() override {
        EntityGlTest::SetUp();
        if (renderer == nullptr) {
            renderer = ImDrawRenderer::create(16.0f).release();
        }
    }
    static void TearDownTestSuite() {
        delete renderer;
        renderer = nullptr;
        EntityGlTest::TearDownTestSuite();
    }
    // One update of the entity with the mouse ray; the list it drew.
    std::unique_ptr<ImDraw> frame(ImDrawTest& entity, RayRecord ray) {
        auto list = ImDraw::create(renderer, Ray{ray.origin, ray.direction});
        UpdateParameters params;
        params.drawList = list.get();
        params.cursorRay = ray;
        entity.update(&params, Mat4::identity());
        return list;
    }
    static i64 colored(const ImDraw& list, Vec4 c) {
        i64 n = 0;
        for (i32 i = 0; i < list.colors.size(); ++i) {
            const Vec4 v = list.colors[i];
            n += v.x == c.x && v.y == c.y && v.z == c.z && v.w == c.w ? 1 : 0;
        }
        return n;
    }

    static inline ImDrawRenderer* renderer = nullptr;
};

// Vertices in the colour within `radius` of a point.
i64 colored_near(const ImDraw& list, Vec4 c, Vec3 at, r32 radius) {
    i64 n = 0;
    for (i32 i = 0; i < list.colors.size(); ++i) {
        const Vec4 v = list.colors[i];
        const Vec3 p = list.positions[i] - at;
        const bool near = p.x * p.x + p.y * p.y + p.z * p.z <= radius * radius;
        n += near && v.x == c.x && v.y == c.y && v.z == c.z && v.w == c.w ? 1 : 0;
    }
    return n;
}

TEST_F(ImDrawTestEntityTest, ShapesHoverAndPillars) {
    ImDrawTest entity(&scene, nullptr);
    const Vec4 boxColor{0.5f, 0, 0.8f, 1};
    const Vec3 boxCentre{0, 2, 0};
    struct Case {
        const char* name;
        bool pillars;
        RayRecord ray;
        bool box;       // the box in its own colour
        bool hoverBox;  // the box in the hover colour
        bool ring;      // the mouse ring on the plane, at the box's centre
        bool text;      // glyphs of the texts
    };
    const RayRecord away{Vec3{0, 0, 5}, Vec3{0, 0, 1}};   // misses everything, and the plane
    const RayRecord atBox{Vec3{0, 2, 5}, Vec3{0, 0, -1}}; // the box at (0, 2, 0), then the plane
    const Case cases[] = {
        {"shapes", false, away, true, false, false, true},
        {"hovered box and the mouse ring", false, atBox, false, true, true, true},
        {"pillars", true, away, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entity.pillars = c.pillars;
        auto list = frame(entity, c.ray);
        EXPECT_EQ(colored(*list, boxColor) > 0, c.box);
        EXPECT_EQ(colored_near(*list, entity.hoverColor, boxCentre, 1.0f) > 0, c.hoverBox);
        EXPECT_EQ(colored_near(*list, color_text(), boxCentre, 0.05f) > 0, c.ring);
        EXPECT_EQ(!list->glyphInstances.empty(), c.text);
        EXPECT_EQ(list->transformStack.size(), 1u) << "the pushed transform was not popped";
        if (c.pillars) {
            EXPECT_EQ(colored(*list, color_text()), list->colors.size()) << "pillars are all in the text colour";
        }
    }
    // Three circle segments make a triangular torus: fewer vertices than twelve.
    entity.pillars = false;
    const i32 twelve = frame(entity, away)->positions.size();
    entity.torusCircleSegments = 3;
    EXPECT_LT(frame(entity, away)->positions.size(), twelve);
}

TEST_F(ImDrawTestEntityTest, TheListRendersAndTheChildIsNotStored) {
    register_im_draw_test_entity_kind();
    Config::EntitySettings record;
    record.type = Config::EntityType::im_draw_test;
    std::unique_ptr<Entity> made = instantiate_entity(&scene, &record, 2);
    auto* entity = dynamic_cast<ImDrawTest*>(made.get());
    ASSERT_NE(entity, nullptr);
    ASSERT_EQ(made->getChildren().size(), 1u);
    EXPECT_STREQ(made->getChildren()[0]->getTypeName(), "Calibration Sphere");
    EXPECT_TRUE(record.children.empty()) << "the helper child was stored";

    auto list = frame(*entity, RayRecord{Vec3{0, 0, 5}, Vec3{0, 0, 1}});
    test::OffscreenTarget target(64, 64);
    // A view of the whole test board: x, y of -8..8 onto the target.
    ImDraw::render(renderer, list.get(), Mat4::scale(Vec3{1.0f / 8.0f, 1.0f / 8.0f, 0.01f}), ImDrawViewport{});
    const test::Picture out = target.read();
    i32 drawn = 0;
    for (i32 i = 0; i < 64 * 64; ++i) {
        drawn += out.rgba[static_cast<size_t>(i) * 4 + 3] != 0 ? 1 : 0;
    }
    EXPECT_GT(drawn, 50);
    register_entity_kind(Config::EntityType::im_draw_test, {});
}

} // namespace
} // namespace Kavo
