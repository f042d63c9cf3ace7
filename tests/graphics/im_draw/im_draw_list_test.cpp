// Draw list state, batch merging, shapes, hover test and shape removal (no GL).

#include <gtest/gtest.h>

#include <cmath>

#include "graphics/im_draw/im_draw.h"

using namespace Kavo;

namespace {

constexpr Vec4 kRed{1, 0, 0, 1};
constexpr Vec4 kBlue{0, 0, 1, 1};

// A ray from +Z looking down -Z through (x, y).
Ray ray_at(r32 x, r32 y) {
    // Starting at z = 10 puts a hit on the z = 0 plane at offset -10 along z, the value the
    // transformed-shape test expects.
    return {{x, y, 10.0f}, {0.0f, 0.0f, -1.0f}};
}

// The renderer is null: recording shapes and hover-testing them needs no GL, so these tests run
// without a context.
std::unique_ptr<ImDraw> make_list(Ray ray = ray_at(0, 0)) {
    return ImDraw::create(nullptr, ray);
}

Mat4 translation(r32 x, r32 y, r32 z) {
    // The offsets land in elements 12, 13 and 14 of the matrix, which is why tests read
    // model.m[12] for x and model.m[13] for y.
    return Mat4::translation({x, y, z});
}

} // namespace

TEST(ImDrawState, NewListHasOneDefaultBatchAndIdentityStack) {
    auto list = make_list();
    ASSERT_EQ(list->batches.size(), 1u);
    const ImDrawBatch& b = list->batches[0];
    EXPECT_TRUE(b.depthTest);
    EXPECT_TRUE(b.depthWrite);
    EXPECT_EQ(b.space, ImDrawSpace::World);
    EXPECT_EQ(b.order, -1);
    EXPECT_EQ(b.glyphStart, -1);
    EXPECT_EQ(list->transformStack.size(), 1u);
    // A new list starts dirty although it holds no shapes yet.
    EXPECT_TRUE(list->dirty);
}

TEST(ImDrawState, StateChangesWithoutShapesCollapse) {
    auto list = make_list();
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    const size_t before = list->batches.size();
    // Off and on again, then a tint and an order equal to the defaults: the state ends where the
    // rectangle was drawn, so no batch may remain from these calls.
    list->setDepthTest(false);
    list->setDepthTest(true);
    list->setTint({1, 1, 1, 1});
    list->setOrder(-1);
    EXPECT_EQ(list->batches.size(), before);
    // This time the state really differs at the next shape, so one batch is added; the repeated
    // call adds no second one.
    list->setDepthTest(false);
    list->setDepthTest(false);
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    EXPECT_EQ(list->batches.size(), before + 1);
    EXPECT_FALSE(list->batches.back().depthTest);
}

TEST(ImDrawState, ShapesUnderEqualStateShareOneBatch) {
    auto list = make_list();
    for (int i = 0; i < 10; ++i) {
        list->drawRect({static_cast<r32>(i), 0, 0}, {1, 1}, kRed);
        list->drawBox({0, 0, 0}, {1, 1, 1}, kBlue);
    }
    ASSERT_EQ(list->batches.size(), 1u);
    // A rectangle is 2 triangles or 6 vertices, a box 6 faces of 2 triangles or 36, so ten rounds
    // give 10 * 42 = 420 vertices in one batch.
    EXPECT_EQ(list->batches[0].vertexEnd - list->batches[0].vertexStart, 10 * (6 + 36));
    // Positions, uvs and colours are parallel arrays, one entry per vertex, and must grow
    // together.
    EXPECT_EQ(list->positions.size(), list->uvs.size());
    EXPECT_EQ(list->positions.size(), list->colors.size());
}

TEST(ImDrawState, PushTransformReplacesInsteadOfMultiplying) {
    auto list = make_list();
    const Mat4 a = translation(1, 0, 0);
    const Mat4 b = translation(0, 2, 0);
    list->pushTransform(a);
    list->pushTransform(b);
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    // Multiplying a and b would give x = 1 here; 0 shows that b replaced a.
    EXPECT_EQ(list->batches.back().model.m[12], 0.0f);
    EXPECT_EQ(list->batches.back().model.m[13], 2.0f);
    list->popTransform();
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    EXPECT_EQ(list->batches.back().model.m[12], 1.0f);
    // One pushed matrix is left at this point. The first pop removes it, and the other two must
    // leave the identity at the bottom in place.
    list->popTransform();
    list->popTransform();
    list->popTransform();
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    EXPECT_EQ(list->batches.back().model.m[12], 0.0f);
    EXPECT_EQ(list->transformStack.size(), 1u);
}

TEST(ImDrawState, ResetStateKeepsTheTransformStack) {
    auto list = make_list();
    list->pushTransform(translation(3, 0, 0));
    list->resetState();
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    // The current batch goes back to the identity while the stack top keeps its x of 3, so the two
    // can differ after a reset.
    EXPECT_EQ(list->batches.back().model.m[12], 0.0f);
    EXPECT_EQ(list->transformStack.back().m[12], 3.0f);
}

TEST(ImDrawState, SpacesDoNotNest) {
    auto list = make_list();
    list->beginScreenSpace();
    // Ends screen space although it was begun by the other call: the list holds one current space,
    // not a stack of them.
    list->endPixelSpace();
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    EXPECT_EQ(list->batches.back().space, ImDrawSpace::World);
    list->beginPixelSpace();
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    EXPECT_EQ(list->batches.back().space, ImDrawSpace::Pixel);
}

TEST(ImDrawState, BlurBackgroundInsertsAMarkerThatSurvives) {
    auto list = make_list();
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    // An amount of 0 still inserts the marker, so it cannot be dropped as an unchanged state.
    list->blurBackground(0);
    list->setTint({1, 0, 0, 1});
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    EXPECT_TRUE(list->usesBackgroundBlur);
    // The rectangle, the marker and the second rectangle. The tint change must start a batch of
    // its own and not overwrite the marker, and the blur flag must not carry over to it.
    ASSERT_EQ(list->batches.size(), 3u);
    EXPECT_TRUE(list->batches[1].blur);
    EXPECT_EQ(list->batches[1].blurAmount, 0);
    EXPECT_FALSE(list->batches[2].blur);
}

TEST(ImDrawState, StripAloneDiffersSharesState) {
    auto list = make_list();
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    // Three points make a triangle strip, which cannot share a batch with the rectangle's separate
    // triangles although the rest of the state is equal.
    list->drawPolyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 0, 1}, 0.1f, kRed);
    ASSERT_EQ(list->batches.size(), 2u);
    EXPECT_TRUE(list->batches[1].strip);
    EXPECT_TRUE(list->batches[1].sharesState);
    list->drawPolyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 0, 1}, 0.1f, kRed);
    ASSERT_EQ(list->batches.size(), 2u);
    // The first strip begins at vertexStart and needs no entry, so one start is stored for two
    // polylines.
    ASSERT_EQ(list->batches[1].stripStarts.size(), 1);
    // Two segments at four vertices each put the second strip 8 vertices after the first.
    EXPECT_EQ(list->batches[1].stripStarts[0], list->batches[1].vertexStart + 8);
}

// --- Shapes ---

struct ShapeCase {
    // Becomes part of the test's name, so it must be unique in the list and made of letters,
    // digits or underscores.
    const char* name;
    void (*draw)(ImDraw&);
    // Counts vertices, not triangles: three per triangle for triangle lists, four per segment for
    // a polyline strip.
    i32 vertices;
};

class ImDrawShapeCounts : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ImDrawShapeCounts, EmitTheDocumentedTriangleCount) {
    auto list = make_list();
    GetParam().draw(*list);
    EXPECT_EQ(list->positions.size(), GetParam().vertices);
    // One count and one hit shape are expected per call even when the shape has no vertices, as in
    // the circle0 case.
    ASSERT_EQ(list->shapeVertexCounts.size(), 1u);
    EXPECT_EQ(list->shapeVertexCounts[0], GetParam().vertices);
    EXPECT_EQ(list->hitShapes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ImDrawShapeCounts,
    ::testing::Values(
        ShapeCase{"line",
                  [](ImDraw& l) {
                      l.drawLine({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0.1f, kRed);
                  },
                  6},
        ShapeCase{"polyline",
                  [](ImDraw& l) {
                      // Four points form three segments, and 3 * 4 strip vertices give 12.
                      l.drawPolyline({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}}, {0, 0, 1}, 0.1f, kRed);
                  },
                  12},
        ShapeCase{"circle",
                  [](ImDraw& l) {
                      // Each of the 16 segments is a quad of 6 vertices, 96 in all.
                      l.drawCircle({0, 0, 0}, 1, 0.1f, {0, 0, 1}, kRed, 16);
                  },
                  96},
        ShapeCase{"circle0",
                  [](ImDraw& l) {
                      // Zero segments are accepted and give an empty shape.
                      l.drawCircle({0, 0, 0}, 1, 0.1f, {0, 0, 1}, kRed, 0);
                  },
                  0},
        ShapeCase{"torus",
                  [](ImDraw& l) {
                      // 12 * 8 quads of 6 vertices make 576.
                      l.drawTorus({0, 0, 0}, {0, 1, 0}, 1, 0.2f, kRed, 12, 8);
                  },
                  576},
        ShapeCase{"cone",
                  [](ImDraw& l) {
                      // Ten segments at 6 vertices each.
                      l.drawCone({0, 0, 0}, {0, 1, 0}, 1, 2, kRed, 10);
                  },
                  60},
        ShapeCase{"box",
                  [](ImDraw& l) {
                      l.drawBox({0, 0, 0}, {1, 1, 1}, kRed);
                  },
                  36},
        ShapeCase{"rect",
                  [](ImDraw& l) {
                      l.drawRect({0, 0, 0}, {1, 1}, kRed);
                  },
                  6},
        ShapeCase{"rectOutline",
                  [](ImDraw& l) {
                      // Four sides of 6 vertices each.
                      l.drawRectOutline({0, 0, 0}, {1, 1}, 0.1f, kRed);
                  },
                  24},
        ShapeCase{"roundedRect",
                  [](ImDraw& l) {
                      l.drawRoundedRect({0, 0, 0}, {0.2f, 0.1f}, 0.05f, kRed);
                  },
                  78},
        ShapeCase{"roundedOutline",
                  [](ImDraw& l) {
                      // With 4 corner segments this is 12 * 4 + 12 = 60 triangles, or 180
                      // vertices.
                      l.drawRoundedRectOutline({0, 0, 0}, {2, 1}, 0.1f, 0.2f, 4, kRed);
                  },
                  3 * (12 * 4 + 12)},
        ShapeCase{"roundedOutline0",
                  [](ImDraw& l) {
                      // Zero corner segments count as one: 12 * 1 + 12 = 24 triangles, or 72
                      // vertices.
                      l.drawRoundedRectOutline({0, 0, 0}, {2, 1}, 0.1f, 0.2f, 0, kRed);
                  },
                  3 * (12 + 12)},
        ShapeCase{"image",
                  [](ImDraw& l) {
                      // A default-constructed Texture is accepted and does not change the vertex
                      // count.
                      l.drawImage({0, 0, 0}, {1, 1}, Texture(), {0, 0}, {1, 1});
                  },
                  6},
        ShapeCase{"coloredTriangles",
                  [](ImDraw& l) {
                      l.drawColoredTriangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {kRed, kRed, kRed});
                  },
                  3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImDrawShapes, PolylineWithOnePointRecordsNothingButSetsDirty) {
    auto list = make_list();
    // Cleared by hand because a new list is already dirty, which would hide whether the call sets
    // it.
    list->dirty = false;
    list->drawPolyline({{0, 0, 0}}, {0, 0, 1}, 0.1f, kRed);
    EXPECT_TRUE(list->dirty);
    EXPECT_EQ(list->positions.size(), 0);
    // Unlike a circle with zero segments, this call leaves no empty shape behind.
    EXPECT_TRUE(list->hitShapes.empty());
}

TEST(ImDrawShapes, PolylineOfTwoPointsIsALine) {
    auto a = make_list();
    auto b = make_list();
    a->drawPolyline({{0, 0, 0}, {1, 2, 0}}, {0, 0, 1}, 0.3f, kRed);
    b->drawLine({0, 0, 0}, {1, 2, 0}, {0, 0, 1}, 0.3f, kRed);
    ASSERT_EQ(a->positions.size(), b->positions.size());
    // With two points there is no joint, so the result is a line's plain triangles and can merge
    // with other shapes.
    EXPECT_FALSE(a->batches.back().strip);
    for (i32 i = 0; i < a->positions.size(); ++i) {
        EXPECT_EQ(a->positions[i], b->positions[i]);
    }
}

TEST(ImDrawShapes, CollinearPolylineIsAStraightBand) {
    auto list = make_list();
    list->drawPolyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 0, 1}, 0.2f, kRed);
    for (i32 i = 0; i < list->positions.size(); ++i) {
        // Half of the 0.2 thickness on each side; the joint in the middle must neither widen nor
        // pinch the band.
        EXPECT_NEAR(std::fabs(list->positions[i].y), 0.1f, 1e-6f) << i;
    }
}

TEST(ImDrawShapes, CircleSegmentSweepIsClampedToOneTurn) {
    auto full = make_list();
    auto over = make_list();
    full->drawCircleSegment({0, 0, 0}, 1, 0, 6.2831855f, 0.1f, {0, 0, 1}, kRed, 8);
    // 10 radians is more than a full turn of about 6.2832, so the result must match the list above
    // point for point.
    over->drawCircleSegment({0, 0, 0}, 1, 0, 10.0f, 0.1f, {0, 0, 1}, kRed, 8);
    for (i32 i = 0; i < full->positions.size(); ++i) {
        EXPECT_NEAR(full->positions[i].x, over->positions[i].x, 1e-5f);
        EXPECT_NEAR(full->positions[i].y, over->positions[i].y, 1e-5f);
    }
}

TEST(ImDrawShapes, RoundedRectOutlineRadiusRules) {
    // A negative radius uses a quarter of the thickness: the outer corner radius is t + t/4.
    auto list = make_list();
    list->drawRoundedRectOutline({0, 0, 0}, {2, 2}, 0.4f, -1.0f, 1, kRed);
    r32 maxX = 0;
    for (i32 i = 0; i < list->positions.size(); ++i) {
        maxX = std::fmax(maxX, list->positions[i].x);
    }
    // Half of the width 2: the band lies inside the rectangle and is not centred on its edge.
    EXPECT_NEAR(maxX, 1.0f, 1e-5f);
}

TEST(ImDrawShapes, BoxesWithMismatchedListsAbort) {
    // Three centres but two colours. The statement runs in a child process whose stderr must
    // contain the message, so the abort does not end the test program.
    EXPECT_DEATH(
        {
            auto list = make_list();
            list->drawBoxes({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {kRed, kRed}, {1, 1, 1});
        },
        "Assertion failed");
}

// --- Hover test ---

TEST(ImDrawHover, RayOverRectHitsAndMissesBeside) {
    // The rectangle is centred on its position and spans -0.5 to 0.5, so x = 0.2 hits and x = 0.7
    // misses.
    auto hit = make_list(ray_at(0.2f, 0.1f));
    hit->drawRect({0, 0, 0}, {1, 1}, kRed);
    EXPECT_TRUE(hit->isLastShapeHovered());
    auto miss = make_list(ray_at(0.7f, 0.1f));
    miss->drawRect({0, 0, 0}, {1, 1}, kRed);
    EXPECT_FALSE(miss->isLastShapeHovered());
}

TEST(ImDrawHover, TransformedShapeIsTestedInItsModelSpace) {
    auto list = make_list(ray_at(5.1f, 0.0f));
    // The rectangle then covers x from 4.5 to 5.5 in the world, and the ray at 5.1 hits it.
    list->pushTransform(translation(5, 0, 0));
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    EXPECT_TRUE(list->isLastShapeHovered());
    const RayHit hit = list->lastShapeHit();
    EXPECT_EQ(hit.kind, RayHitKind::hit);
    // The offset is measured from the ray's origin at z = 10 down to the plane z = 0.
    EXPECT_NEAR(hit.offset.z, -10.0f, 1e-5f);
}

TEST(ImDrawHover, OnlyTheLastShapeIsTested) {
    auto list = make_list(ray_at(0, 0));
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    // Covers x from 4.5 to 5.5, away from the ray. The first rectangle is under the ray but no
    // longer counts.
    list->drawRect({5, 0, 0}, {1, 1}, kRed);
    EXPECT_FALSE(list->isLastShapeHovered());
}

TEST(ImDrawHover, StateCallForgetsTheShape) {
    auto list = make_list(ray_at(0, 0));
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    // After a state call the list has no last shape. The rectangle is still drawn, but it can be
    // neither hovered nor removed, so the vertex count stays the same.
    list->setTint({0.5f, 0.5f, 0.5f, 1});
    EXPECT_FALSE(list->isLastShapeHovered());
    const i32 before = list->positions.size();
    list->removeLastShape();
    EXPECT_EQ(list->positions.size(), before);
}

TEST(ImDrawHover, RemoveAndRedrawEqualsDrawingOnce) {
    auto pattern = make_list(ray_at(0, 0));
    pattern->drawBox({-3, 0, 0}, {1, 1, 1}, kBlue);
    pattern->drawRect({0, 0, 0}, {1, 1}, kRed);
    ASSERT_TRUE(pattern->isLastShapeHovered());
    pattern->removeLastShape();
    // The first removal already used up the last shape, so this one must do nothing; otherwise the
    // box would vanish too.
    pattern->removeLastShape();
    pattern->drawRect({0, 0, 0}, {1, 1}, kBlue);

    auto once = make_list(ray_at(0, 0));
    once->drawBox({-3, 0, 0}, {1, 1, 1}, kBlue);
    once->drawRect({0, 0, 0}, {1, 1}, kBlue);
    ASSERT_EQ(pattern->positions.size(), once->positions.size());
    for (i32 i = 0; i < once->positions.size(); ++i) {
        EXPECT_EQ(pattern->positions[i], once->positions[i]);
        EXPECT_EQ(pattern->colors[i], once->colors[i]);
    }
    // Both lists end at 36 + 6 = 42 vertices, so the removed rectangle leaves no gap behind.
    EXPECT_EQ(pattern->batches.back().vertexEnd, once->batches.back().vertexEnd);
}

TEST(ImDrawHover, LineAndOutlineUseParallelograms) {
    // The line is 0.1 thick and reaches 0.05 to each side, so y = 0.02 is inside.
    auto line = make_list(ray_at(0.5f, 0.02f));
    line->drawLine({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0.1f, kRed);
    EXPECT_EQ(line->hitShapes.back().kind, ImDrawHitShape::Parallelogram);
    EXPECT_TRUE(line->isLastShapeHovered());
    auto hole = make_list(ray_at(0, 0));
    hole->drawRectOutline({0, 0, 0}, {1, 1}, 0.1f, kRed);
    EXPECT_TRUE(hole->isLastShapeHovered()); // the hit shape covers the hole
}

TEST(ImDrawHover, ScreenSpaceTrianglesAreNeverHovered) {
    auto list = make_list(ray_at(0, 0));
    list->beginScreenSpace();
    list->drawRect({0, 0, 0}, {1, 1}, kRed);
    // The same rectangle in world space would be hit by this ray; screen space switches the ray
    // test off.
    EXPECT_FALSE(list->isLastShapeHovered());
}

TEST(ImDrawHover, OrientedShapesLeaveNoLastShape) {
    auto list = make_list(ray_at(0, 0));
    list->drawOrientedRect({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1}, kRed);
    // The rectangle lies under the ray, yet an oriented shape is not kept for hover tests.
    EXPECT_FALSE(list->isLastShapeHovered());
    EXPECT_EQ(list->batches.back().model.m[0], 1.0f);
}

TEST(ImDrawHover, RayTestsOfDegenerateTargets) {
    const Ray ray = ray_at(0, 0);
    // Three points on one line enclose no area, which the triangle test reports as a kind of its
    // own.
    EXPECT_EQ(im_draw_ray_triangle(ray, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}).kind, RayHitKind::degenerate);
    // A parallelogram with a zero edge gives a plain miss, unlike the flat triangle above.
    EXPECT_EQ(im_draw_ray_parallelogram(ray, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}).kind, RayHitKind::none);
    // The last two arguments are the half axes, 1 along x and 0.5 along y: the centre hits, and y
    // = 0.6 in the next check is outside.
    EXPECT_EQ(im_draw_ray_ellipse(ray, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0.5f, 0}).kind, RayHitKind::hit);
    EXPECT_EQ(im_draw_ray_ellipse(ray_at(0, 0.6f), {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0.5f, 0}).kind,
              RayHitKind::none);
}
