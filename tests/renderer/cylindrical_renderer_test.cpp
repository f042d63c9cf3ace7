// The cylindrical renderer on llvmpipe: a scene that paints each cube face in
// its own colour is captured and unrolled; every output pixel must show the
// face that the C++ steps of the projection point at (pixels within a hair of
// a face edge are left out). Plus the projection's fixed points and the cube
// texture's life cycle.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/environment/cubemap_renderer.h"
#include "graphics/gl/global.h"
#include "renderer/cylindrical_renderer.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

constexpr r32 kTestPi = 3.14159f;

// The colour of cube face k (0..5 in the cube renderer's order).
Vec4 face_colour(i32 k) {
    const Vec4 colours[6] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}};
    return colours[k];
}

// Fills each cube face it is drawn into with that face's colour (the face
// found from the view-projection it is drawn with; the camera at the origin).
class FaceColourEntity : public Entity {
public:
    using Entity::Entity;
    i32 draws = 0;

protected:
    void doDraw(DrawParameters*, const Mat4*, const Mat4* projection) override {
        ++draws;
        for (i32 k = 0; k < 6; ++k) {
            const Mat4 expected = cube_face_view_projection(k);
            bool same = true;
            for (int i = 0; i < 16; ++i) {
                same = same && std::fabs(expected.m[i] - projection->m[i]) < 1e-4f;
            }
            if (same) {
                gl_set_clear_color(face_colour(k));
                gl_clear_all();
                return;
            }
        }
    }
};

// The cube face a world direction falls on (the renderer's face order:
// looking along +Y, -Y, -X, +X, -Z, +Z), or -1 when two axes nearly tie.
i32 face_of(Vec3 d) {
    const r32 ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    const r32 top = std::max({ax, ay, az});
    const r32 second = ax == top ? std::max(ay, az) : ay == top ? std::max(ax, az) : std::max(ax, ay);
    if (top - second < 0.03f * top) {
        return -1;
    }
    if (ay == top) {
        return d.y > 0 ? 0 : 1;
    }
    if (ax == top) {
        return d.x < 0 ? 2 : 3;
    }
    return d.z < 0 ? 4 : 5;
}

class CylindricalRendererTest : public test::VideoGlTest {};

TEST_F(CylindricalRendererTest, EveryPixelShowsTheFaceOfItsDirection) {
    struct Case {
        const char* name;
        r32 horizontal, vertical;
        Vec2i size;
        Vec4i rect; // inside the target
    };
    const Case cases[] = {
        {"defaults", 150.0f, 90.0f, {120, 72}, {0, 0, 120, 72}},
        {"full turn", 360.0f, 60.0f, {160, 48}, {0, 0, 160, 48}},
        {"narrow and tall", 80.0f, 140.0f, {60, 90}, {0, 0, 60, 90}},
        {"offset rectangle", 200.0f, 100.0f, {130, 80}, {17, 9, 100, 60}},
    };
    auto renderer = CylindricalRenderer::create(gl->getShaderFactory(), gl->getMeshFactory());
    ASSERT_NE(renderer, nullptr);
    Config::EntitySettings record;
    record.id = "faces";
    FaceColourEntity faces(&scene, &record);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config::CylindricalProjectionSettings s;
        s.cubemap_resolution = 64;
        s.horizontal_angle_deg = c.horizontal;
        s.vertical_angle_deg = c.vertical;
        test::OffscreenTarget out(c.size.x, c.size.y);
        renderer->render(Mat4::identity(), &faces, c.rect, s);
        const test::Picture picture = out.read();
        i32 checked = 0;
        i32 wrong = 0;
        std::string first;
        for (i32 y = 0; y < c.rect.w; ++y) {
            for (i32 x = 0; x < c.rect.z; ++x) {
                const i32 face = face_of(cylindrical_pixel_direction({x, y}, {c.rect.z, c.rect.w}, c.horizontal,
                                                                     c.vertical));
                if (face < 0) {
                    continue;
                }
                ++checked;
                // Picture rows run from the top.
                const u8* px = picture.at(c.rect.x + x, c.size.y - 1 - (c.rect.y + y));
                const Vec4 want = face_colour(face);
                const bool same = px[0] == static_cast<u8>(want.x * 255) && px[1] == static_cast<u8>(want.y * 255) &&
                                  px[2] == static_cast<u8>(want.z * 255) && px[3] == 255;
                if (!same && wrong++ == 0) {
                    first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") face " + std::to_string(face) +
                            " shows " + std::to_string(px[0]) + " " + std::to_string(px[1]) + " " +
                            std::to_string(px[2]);
                }
            }
        }
        EXPECT_GT(checked, c.rect.z * c.rect.w / 2);
        EXPECT_EQ(wrong, 0) << first;
    }
    EXPECT_EQ(faces.draws, 6 * 4);
}

TEST_F(CylindricalRendererTest, TheCubeIsMadeOnceAndFollowsItsResolution) {
    auto renderer = CylindricalRenderer::create(gl->getShaderFactory(), gl->getMeshFactory());
    ASSERT_NE(renderer, nullptr);
    EXPECT_FALSE(renderer->getCubeTexture().isValid());
    Config::EntitySettings record;
    FaceColourEntity faces(&scene, &record);
    test::OffscreenTarget out(32, 16);
    struct Step {
        i32 resolution;
        i32 side; // the cube's face size afterwards
        i32 recreations;
    };
    const Step steps[] = {
        {48, 48, 1}, {48, 48, 1}, {96, 96, 2},
        {0, 1, 3}, // a settings file's 0 becomes the smallest cube
    };
    for (const Step& step : steps) {
        Config::CylindricalProjectionSettings s;
        s.cubemap_resolution = step.resolution;
        renderer->render(Mat4::identity(), &faces, {0, 0, 32, 16}, s);
        EXPECT_EQ(renderer->getCubeTexture().getWidth(), step.side) << step.resolution;
        EXPECT_EQ(renderer->cubeRecreations(), step.recreations) << step.resolution;
    }
    for (const auto& [value, side] : {std::pair{-5, 1}, std::pair{2048, 2048}, std::pair{100000, 8192}}) {
        Config::CylindricalProjectionSettings s;
        s.cubemap_resolution = value;
        EXPECT_EQ(cylindrical_cube_side(s), side) << value;
    }
}

TEST(CylindricalProjection, FixedPointsOfTheMapping) {
    const Vec2i size{200, 100};
    struct Case {
        const char* name;
        Vec2i pixel;
        r32 horizontal;
        Vec3 expected;
    };
    const r32 half = 75.0f * kTestPi / 180.0f;
    const Case cases[] = {
        {"middle looks ahead", {100, 50}, 150.0f, {0, 0, -1}},
        {"left column at -H/2", {0, 50}, 150.0f, {-std::sin(half), 0, -std::cos(half)}},
        {"full turn, left column looks back", {0, 50}, 360.0f, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3 d = cylindrical_pixel_direction(c.pixel, size, c.horizontal, 90.0f);
        EXPECT_NEAR(d.x, c.expected.x, 1e-3f);
        EXPECT_NEAR(d.y, c.expected.y, 1e-3f);
        EXPECT_NEAR(d.z, c.expected.z, 1e-3f);
    }
    // With a full turn the rectangle's two edges show the same direction.
    for (i32 row : {0, 30, 99}) {
        const Vec3 left = cylindrical_pixel_direction({0, row}, size, 360.0f, 90.0f);
        const Vec3 right = cylindrical_pixel_direction({size.x, row}, size, 360.0f, 90.0f);
        EXPECT_NEAR(left.x, right.x, 1e-3f);
        EXPECT_NEAR(left.y, right.y, 1e-3f);
        EXPECT_NEAR(left.z, right.z, 1e-3f);
    }
    // The top row is vertical_angle / 2 above the horizon.
    const Vec3 top = cylindrical_pixel_direction({100, 100}, size, 150.0f, 90.0f);
    EXPECT_NEAR(std::atan2(top.y, -top.z), 45.0f * kTestPi / 180.0f, 1e-3f);
}

} // namespace
} // namespace Kavo
