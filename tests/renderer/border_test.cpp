// Borders on llvmpipe against the CPU formula (square and round corners, soft
// and hard edges, translucent colour), and the corner rules.
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/border.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

Config::BorderSettings border_of(r32 width, r32 antialiasing, bool round, Vec4 color) {
    Config::BorderSettings b;
    b.active = true;
    b.width = width;
    b.antialiasing = antialiasing;
    b.round_corners = round;
    b.color = color;
    return b;
}

TEST(BorderAlpha, CornersAndSoftness) {
    // Outer corner region at x = y = 0.75 of the border width.
    const r32 aspect = 0.5f;
    const r32 w = 0.2f;
    const Vec2 corner{1.0f + 0.75f * w, 1.0f + 0.75f * w / aspect};
    EXPECT_EQ(border_alpha(border_of(w, 30, true, {1, 1, 1, 1}), corner, aspect), 0.0f) << "d = 1.125";
    EXPECT_GT(border_alpha(border_of(w, 30, false, {1, 1, 1, 1}), corner, aspect), 0.0f) << "d = 0.75";
    // antialiasing 100 fades over the whole width; 0 only within a hundredth.
    const Vec2 half{1.0f + 0.5f * w, 0.0f};
    EXPECT_NEAR(border_alpha(border_of(w, 100, false, {1, 1, 1, 1}), half, aspect), 0.49f, 1e-4f);
    EXPECT_EQ(border_alpha(border_of(w, 0, false, {1, 1, 1, 1}), half, aspect), 1.0f);
    EXPECT_EQ(border_alpha(border_of(w, 0, false, {1, 1, 1, 0.5f}), Vec2{0, 0}, aspect), 0.5f) << "under the picture";
    // Just inside the outer edge the ramp stays at 0 rather than going negative.
    EXPECT_EQ(border_alpha(border_of(w, 0, false, {1, 1, 1, 1}), Vec2{1.0f + 0.995f * w, 0}, aspect), 0.0f);
}

class BorderTest : public test::VideoGlTest {};

TEST_F(BorderTest, DrawMatchesTheFormula) {
    auto renderer = BorderRenderer::create(env());
    ASSERT_TRUE(renderer->isValid());
    const Vec2 picture{200, 100}; // aspect 0.5
    const r32 aspect = picture.y / picture.x;
    struct Case {
        const char* name;
        Config::BorderSettings border;
    };
    const Case cases[] = {
        {"square hard", border_of(0.2f, 0, false, {1, 0.5f, 0.25f, 1})},
        {"round soft", border_of(0.2f, 100, true, {0.2f, 0.8f, 1, 1})},
        {"round half-transparent", border_of(0.3f, 50, true, {1, 1, 0, 0.5f})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const r32 w = c.border.width;
        const i32 width = 96;
        const i32 height = 64;
        // Scale the quad (x 1 + w, y aspect + w) onto the whole target.
        const Mat4 fit = Mat4::scale(Vec3{1.0f / (1.0f + w), 1.0f / (aspect + w), 1});
        test::OffscreenTarget target(width, height);
        renderer->draw(c.border, picture, Mat4::identity(), fit);
        const test::Picture out = target.read();
        i32 edges = 0;
        for (i32 y = 0; y < height; ++y) {
            for (i32 x = 0; x < width; ++x) {
                auto expected = [&](r32 px, r32 py) {
                    const r32 mx = ((px / width) * 2.0f - 1.0f) * (1.0f + w);
                    const r32 my = (1.0f - (py / height) * 2.0f) * (aspect + w);
                    return border_alpha(c.border, Vec2{mx, my / aspect}, aspect) * 255.0f;
                };
                const r32 a = expected(x + 0.5f, y + 0.5f);
                const u8* o = out.at(x, y);
                if (std::fabs(o[3] - a) <= 2.0f) {
                    ASSERT_NEAR(o[0], c.border.color.x * a, 2.0f) << x << "," << y;
                    ASSERT_NEAR(o[1], c.border.color.y * a, 2.0f) << x << "," << y;
                    ASSERT_NEAR(o[2], c.border.color.z * a, 2.0f) << x << "," << y;
                    continue;
                }
                // A hard edge crossing the pixel: any value the pixel's area takes.
                r32 low = a;
                r32 high = a;
                for (r32 d : {0.05f, 0.95f}) {
                    for (r32 e : {0.05f, 0.95f}) {
                        low = std::min(low, expected(x + d, y + e));
                        high = std::max(high, expected(x + d, y + e));
                    }
                }
                ASSERT_TRUE(o[3] >= low - 2.0f && o[3] <= high + 2.0f) << x << "," << y << ": " << int(o[3]);
                ++edges;
            }
        }
        EXPECT_LT(edges, width * height / 10);
    }
    // Inactive: nothing drawn.
    test::OffscreenTarget target(8, 8);
    Config::BorderSettings off = cases[0].border;
    off.active = false;
    renderer->draw(off, picture, Mat4::identity(), Mat4::identity());
    EXPECT_EQ(target.read().at(4, 4)[3], 0);
}

} // namespace
} // namespace Kavo
