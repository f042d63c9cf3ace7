// The transform gizmo on synthetic cursor rays: handle sizes by viewer
// distance, which handle wins where shapes overlap, the hover / press / release
// cycle, and the transform each drag writes into the entity's settings.

#include <cmath>

#include <gtest/gtest.h>

#include "config/entity_settings.h"
#include "graphics/im_draw/im_draw.h"
#include "gui/gizmo.h"
#include "math/matrix.h"
#include "math/rotation.h"

namespace Kavo {
namespace {

constexpr GizmoButtons kIdle{0, 0};
constexpr GizmoButtons kPress{1, 1};
constexpr GizmoButtons kHeld{0, 1};
// Ring radius of a unit-scaled entity at w = 1.
constexpr r32 kRing = 0.35f / 1.7320508f;

void expect_near(Vec3 actual, Vec3 expected, r32 tolerance = 1e-3f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// One selected entity under an identity parent, seen from `viewer`; each
// frame aims the cursor ray from the viewer at a world point.
struct Rig {
    Gizmo gizmo{nullptr};
    Config::EntitySettings settings;
    Mat4 parent;
    Mat4 offset;
    bool dragged = false; // what the last frame's update said: a handle of the mode dragged
    Vec3 viewer{0, 0, 5};

    explicit Rig(GizmoMode mode) { gizmo.setMode(mode); }

    Mat4 world() const {
        Mat4 m = Mat4::translation(settings.position);
        m = mat4_mul(m, quat_to_mat4(settings.pre_rotation.toQuat(settings.pre_rotation_order)));
        m = mat4_mul(m, Mat4::scale(settings.scale));
        return mat4_mul(parent, mat4_mul(m, offset));
    }
    void frame(Vec3 target, GizmoButtons buttons) {
        const Ray cursor{viewer, normalize(target - viewer)};
        const Ray view{viewer, Vec3{0, 0, -1}};
        dragged = gizmo.update(world(), parent, offset, cursor, view, buttons, &settings);
    }
    // Press on `from`, then drag to `to` with the button held.
    void drag(Vec3 from, Vec3 to) {
        frame(from, kPress);
        ASSERT_TRUE(gizmo.isDragging());
        frame(to, kHeld);
    }
};

TEST(Gizmo, HandlesScaleWithTheViewerDistance) {
    struct Case {
        r32 distance;
        r32 w;
        r32 alpha;
    };
    const Case cases[] = {{1.0f, 1.0f, 1.0f}, {4.0f, 2.0f, 1.0f}, {0.25f, 0.5f, 0.25f}, {0.05f, 0.1f, 0.1f},
                          {2.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        EXPECT_FLOAT_EQ(Gizmo::sizeFactor(c.distance), c.w);
        EXPECT_FLOAT_EQ(Gizmo::baseAlpha(c.distance), c.alpha);
        // The X shaft (with its cone) ends at 0.25 w: a ray just inside picks
        // the arrow, one past the pick box picks nothing.
        Rig rig(GizmoMode::translate);
        rig.viewer = Vec3{0, 0, c.distance};
        rig.frame(Vec3{0.2f * c.w, 0, 0}, kIdle);
        EXPECT_EQ(rig.gizmo.getHandle(), GizmoHandle::translate_x);
        rig.frame(Vec3{0.3f * c.w, 0, 0}, kIdle);
        EXPECT_EQ(rig.gizmo.getHandle(), GizmoHandle::translate_x) << "the last hovered handle stays until a pick";
        EXPECT_FALSE(rig.gizmo.isDragging());
        Rig outside(GizmoMode::translate);
        outside.viewer = rig.viewer;
        outside.frame(Vec3{0.3f * c.w, 0, 0}, kIdle);
        EXPECT_EQ(outside.gizmo.getHandle(), GizmoHandle::none);
    }
    Rig rig(GizmoMode::translate);
    rig.viewer = Vec3{0, 0, 0.2f};
    rig.frame(Vec3{0.08f, 0, 0}, kPress);
    EXPECT_TRUE(rig.gizmo.isTooClose());
    EXPECT_TRUE(rig.gizmo.isDragging()) << "too close still lets a drag start";
    EXPECT_NE(rig.gizmo.getImDraw(), nullptr);
    rig.gizmo.releaseImDraw();
    EXPECT_EQ(rig.gizmo.getImDraw(), nullptr);
}

TEST(Gizmo, FirstHandleInOrderWinsWhereShapesOverlap) {
    struct Case {
        const char* name;
        GizmoMode mode;
        Vec3 viewer;
        Vec3 target;
        GizmoHandle expected;
    };
    const Case cases[] = {
        // Looking down the X arrow through the centre cube.
        {"centre cube over arrow", GizmoMode::translate, Vec3{5, 0, 0}, Vec3{0, 0, 0}, GizmoHandle::translate_free},
        {"orbit centre over arrow", GizmoMode::orbit, Vec3{0, 0, 5}, Vec3{0, 0, 0}, GizmoHandle::orbit_free},
        {"orbit azimuth arrow", GizmoMode::orbit, Vec3{0, 0, 5}, Vec3{0.4f, 0, 0}, GizmoHandle::orbit_azimuth},
        {"orbit elevation arrow", GizmoMode::orbit, Vec3{0, 0, 5}, Vec3{0, 0.4f, 0}, GizmoHandle::orbit_elevation},
        // The X and Y rings cross on the Z axis, Y and Z on the X axis (w = 1;
        // the radius is divided by the length of the scale vector, sqrt 3).
        {"ring X over Y", GizmoMode::rotate, Vec3{1, 1, 1}, Vec3{0, 0, kRing}, GizmoHandle::rotate_x},
        {"ring Y over Z", GizmoMode::rotate, Vec3{1, 1, 1}, Vec3{kRing, 0, 0}, GizmoHandle::rotate_y},
        {"scale Y bar", GizmoMode::scale, Vec3{0, 0, 5}, Vec3{0, 0.4f, 0}, GizmoHandle::scale_y},
        {"nothing", GizmoMode::translate, Vec3{0, 0, 5}, Vec3{1.5f, 1.5f, 0}, GizmoHandle::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.mode);
        rig.viewer = c.viewer;
        rig.frame(c.target, kIdle);
        EXPECT_EQ(rig.gizmo.getHandle(), c.expected);
    }
}

TEST(Gizmo, HoverPressAndReleaseCycle) {
    Rig rig(GizmoMode::translate);
    rig.frame(Vec3{0, 0.5f, 0}, kIdle);
    EXPECT_EQ(rig.gizmo.getHandle(), GizmoHandle::translate_y);
    EXPECT_FALSE(rig.gizmo.isDragging());
    EXPECT_FALSE(rig.dragged);

    rig.frame(Vec3{0, 0.5f, 0}, kPress);
    EXPECT_TRUE(rig.gizmo.isDragging());
    EXPECT_TRUE(rig.dragged);
    // While dragging, leaving the handle and passing over another keeps the drag.
    rig.frame(Vec3{0.5f, 0.9f, 0}, kHeld);
    EXPECT_EQ(rig.gizmo.getHandle(), GizmoHandle::translate_y);
    expect_near(rig.settings.position, Vec3{0, 0.4f, 0});
    rig.frame(Vec3{0.5f, 0, 0}, kIdle);
    EXPECT_FALSE(rig.gizmo.isDragging());
    expect_near(rig.settings.position, Vec3{0, 0.4f, 0});
    EXPECT_FALSE(rig.dragged);

    // Mode none draws and drags nothing and leaves the last handle.
    rig.gizmo.setMode(GizmoMode::none);
    const GizmoHandle before = rig.gizmo.getHandle();
    rig.frame(Vec3{0, 0.5f, 0}, kPress);
    EXPECT_EQ(rig.gizmo.getHandle(), before);
    EXPECT_FALSE(rig.gizmo.isDragging());
    ASSERT_NE(rig.gizmo.getImDraw(), nullptr);
    EXPECT_EQ(rig.gizmo.getImDraw()->positions.len, 0);
}

TEST(Gizmo, AxisDragMovesAlongTheAxisOnly) {
    Rig rig(GizmoMode::translate);
    rig.drag(Vec3{0.4f, 0, 0}, Vec3{1.4f, 0.3f, 0});
    expect_near(rig.settings.position, Vec3{1, 0, 0});
    // A ray almost along the axis is refused: the last displacement stays.
    rig.frame(rig.viewer + Vec3{100, 0, -0.01f}, kHeld);
    expect_near(rig.settings.position, Vec3{1, 0, 0});

    // Under a parent scaled by 2 the same cursor motion is half the local distance.
    Rig scaled(GizmoMode::translate);
    scaled.parent = Mat4::scale(Vec3{2, 2, 2});
    scaled.drag(Vec3{0.4f, 0, 0}, Vec3{1.4f, 0, 0});
    expect_near(scaled.settings.position, Vec3{0.5f, 0, 0});
}

TEST(Gizmo, FreeDragFollowsTheCursorAtTheHitDistance) {
    Rig rig(GizmoMode::translate);
    const Vec3 from{0.01f, 0.01f, 0};
    const Vec3 to{1.01f, 0.01f, 0};
    rig.drag(from, to);
    // The grabbed point on the cube (about 5 from the viewer) moves on the
    // sphere about the viewer through it: along x, z rising as the sphere curves.
    EXPECT_NEAR(rig.settings.position.y, 0.0f, 1e-3f);
    EXPECT_NEAR(rig.settings.position.z, 0.1f, 0.01f);
    EXPECT_NEAR(rig.settings.position.x, 1.0f, 0.05f);
}

TEST(Gizmo, MovesStayWithin200OfTheViewerUnlessTheyStartedOutside) {
    struct Case {
        r32 depth;
        r32 moveTo;
        Vec3 expected;
    };
    const Case cases[] = {
        {150.0f, 150.0f, Vec3{0, 0, -150}}, // 206.9 from the viewer: refused
        {150.0f, 100.0f, Vec3{92.5f, 0, -150}},
        {300.0f, 130.0f, Vec3{115, 0, -300}}, // started outside the 200 box: free
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moveTo);
        Rig rig(GizmoMode::translate);
        rig.viewer = Vec3{0, 0, 0};
        rig.settings.position = Vec3{0, 0, -c.depth};
        const r32 w = c.depth * 0.5f;
        rig.drag(Vec3{0.1f * w, 0, -c.depth}, Vec3{c.moveTo, 0, -c.depth});
        expect_near(rig.settings.position, c.expected, 0.05f);
    }
}

TEST(Gizmo, RingDragTurnsAboutTheLocalAxis) {
    const r32 r = kRing * 2.5f * 0.70710678f;
    for (RotationOrder order : {RotationOrder::x_y_z, RotationOrder::z_y_x}) {
        Rig rig(GizmoMode::rotate);
        rig.settings.pre_rotation_order = order;
        // A quarter turn counter-clockwise seen from +Z.
        rig.drag(Vec3{r, r, 0}, Vec3{-r, r, 0});
        EXPECT_EQ(rig.settings.pre_rotation.kind, 2);
        expect_near(rig.settings.pre_rotation.toEulerDeg(), Vec3{0, 0, 90}, 0.05f);
        expect_near(rig.settings.position, Vec3{0, 0, 0});
    }

    // With an offset translation t the point t stays where it was.
    Rig pivot(GizmoMode::rotate);
    pivot.offset = Mat4::translation(Vec3{1, 0, 0});
    const Vec3 c{1, 0, 0};
    pivot.viewer = c + Vec3{0, 0, 5};
    pivot.drag(c + Vec3{r, r, 0}, c + Vec3{-r, r, 0});
    expect_near(pivot.settings.position, Vec3{1, -1, 0}, 0.01f);
    expect_near(transform_point(pivot.world(), Vec3{0, 0, 0}), c, 0.01f);
}

TEST(Gizmo, ScaleDragFactorsLockingAndLimits) {
    // Locked: every axis follows the one factor; crossing the centre keeps the last factors.
    Rig locked(GizmoMode::scale);
    locked.settings.lock_scale = true;
    locked.drag(Vec3{0.4f, 0, 0}, Vec3{0.8f, 0, 0});
    expect_near(locked.settings.scale, Vec3{2, 2, 2});
    locked.frame(Vec3{-0.4f, 0, 0}, kHeld);
    expect_near(locked.settings.scale, Vec3{2, 2, 2});

    Rig free(GizmoMode::scale);
    free.settings.lock_scale = false;
    free.drag(Vec3{0.4f, 0, 0}, Vec3{1.2f, 0, 0});
    expect_near(free.settings.scale, Vec3{3, 1, 1});
    free.frame(Vec3{-0.4f, 0, 0}, kHeld);
    expect_near(free.settings.scale, Vec3{3, 1, 1});

    struct Case {
        r32 start;
        r32 expected;
    };
    for (const Case c : {Case{50.0f, 100.0f}, Case{150.0f, 600.0f}}) {
        SCOPED_TRACE(c.start);
        Rig rig(GizmoMode::scale);
        rig.settings.lock_scale = true;
        rig.settings.scale = Vec3{c.start, c.start, c.start};
        rig.viewer = Vec3{0, 0, 5};
        // The bars lengthen with the scale: pick 0.16 w along the axis in model space.
        const r32 at = 0.16f * 2.5f * c.start;
        rig.drag(Vec3{at, 0, 0}, Vec3{4.0f * at, 0, 0});
        expect_near(rig.settings.scale, Vec3{c.expected, c.expected, c.expected}, 0.05f * c.expected);
    }
}

TEST(Gizmo, OrbitKeepsTheDistanceToAViewerAwayFromTheOrigin) {
    const Vec3 viewer{1, 0, 0};
    const r32 beta = 0.1f;
    for (GizmoHandle handle : {GizmoHandle::orbit_azimuth, GizmoHandle::orbit_free}) {
        Rig rig(GizmoMode::orbit);
        rig.viewer = viewer;
        rig.settings.position = viewer + Vec3{0, 0, -5};
        const Vec3 grab = handle == GizmoHandle::orbit_free ? rig.settings.position
                                                            : rig.settings.position + Vec3{0.4f, 0, 0};
        rig.frame(grab, kPress);
        ASSERT_EQ(rig.gizmo.getHandle(), handle);
        rig.frame(viewer + 5.0f * Vec3{std::sin(beta), 0, -std::cos(beta)}, kHeld);
        EXPECT_NEAR(length(rig.settings.position - viewer), 5.0f, 1e-3f);
        expect_near(rig.settings.position, viewer + 5.0f * Vec3{std::sin(beta), 0, -std::cos(beta)});
        // Turned with the orbit so it still faces the viewer.
        expect_near(rig.settings.pre_rotation.toEulerDeg(), Vec3{0, -beta * 180.0f / kPi, 0}, 0.05f);
    }
}

} // namespace
} // namespace Kavo
