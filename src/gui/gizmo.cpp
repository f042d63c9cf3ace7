/*
 * Draws the handles of the current mode around an entity, finds the one under the cursor ray and
 * turns a drag into new position, rotation or scale settings. update() starts a new draw list,
 * lets the mode's handle method offer its shapes to pick(), then runs the matching drag step.
 * pick() records the rays, matrices and settings at the press, and the drag steps work from that
 * record and not from the previous result, so rounding does not build up over a drag. A step that
 * gets an unusable ray or a NaN leaves the settings as they were.
 */
#include "gui/gizmo.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "graphics/im_draw/im_draw.h"
#include "math/angle.h"
#include "math/gizmo_math.h"
#include "math/matrix.h"
#include "math/quaternion.h"
#include "math/rotation.h"

namespace Kavo {

namespace {

constexpr r32 kEpsilon = 1.1920929e-7f;
constexpr r32 kTwoPi = 6.28318548f;
constexpr r32 kMoveLimit = 200.0f;
constexpr r32 kScaleLimit = 100.0f;

Vec4 axis_colour(i32 axis, r32 a) {
    switch (axis) {
    case 0:
        return Vec4{0.7f, 0.2f, 0.2f, a};
    case 1:
        return Vec4{0.2f, 0.7f, 0.2f, a};
    default:
        return Vec4{0.2f, 0.2f, 0.7f, a};
    }
}
Vec4 highlight_colour(r32 a) { return Vec4{0.8f, 0.8f, 0.0f, a}; }
Vec4 centre_colour(r32 a) { return Vec4{0.8f, 0.8f, 0.8f, a}; }
// Alpha 0 makes pick shapes invisible; they exist for the hover test and pick() takes them off the
// list again.
const Vec4 kPickColour{0.8f, 0.8f, 0.8f, 0.0f};

Vec3 unit_axis(i32 i) {
    Vec3 e{0, 0, 0};
    (i == 0 ? e.x : i == 1 ? e.y : e.z) = 1.0f;
    return e;
}
r32 component(Vec3 v, i32 i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
void set_component(Vec3& v, i32 i, r32 value) { (i == 0 ? v.x : i == 1 ? v.y : v.z) = value; }
// A vector whose component i is `along` and whose others are `across[j]`.
Vec3 box_size(i32 i, r32 along, Vec3 across) {
    Vec3 s = across;
    set_component(s, i, along);
    return s;
}
Vec3 divide(Vec3 a, Vec3 b) { return Vec3{a.x / b.x, a.y / b.y, a.z / b.z}; }
Vec3 multiply(Vec3 a, Vec3 b) { return Vec3{a.x * b.x, a.y * b.y, a.z * b.z}; }

// Compares enumerator values, so the handles of one mode must stay consecutive in GizmoHandle.
bool handle_in(GizmoHandle h, GizmoHandle first, GizmoHandle last) {
    return static_cast<i32>(h) >= static_cast<i32>(first) && static_cast<i32>(h) <= static_cast<i32>(last);
}

// The pivot correction of a turn from R0 to R1 about the offset matrix's origin.
Vec3 pivot_shift(const Mat4& offset, Vec3 startScale, const Mat4& r0, const Mat4& r1) {
    // k is the offset's origin as seen from the entity's position, before rotation. The origin
    // lies at R0 * k before the turn and R1 * k after it, and adding the difference to the
    // position holds it still. With k = (1, 0, 0), R0 the identity and R1 a quarter turn about Z,
    // the shift is (1, 0, 0) - (0, 1, 0) = (1, -1, 0).
    const Vec3 k = multiply(startScale, mat4_translation(offset));
    return transform_direction(r0, k) - transform_direction(r1, k);
}

} // namespace

// How one handle is drawn, passed to pick(). The lambdas stored here capture locals of the handle
// methods by reference, so they must be called before the loop pass that made them ends.
struct Gizmo::HandleShapes {
    // Draws the visible shapes (highlighted or not) and returns their count.
    std::function<i32(ImDraw&, bool)> drawVisible;
    // Draws the separate pick shape; empty when the visible shape is the pick shape.
    std::function<void(ImDraw&)> drawPick;
};

std::unique_ptr<Gizmo> Gizmo::create(ImDrawRenderer* renderer) { return std::make_unique<Gizmo>(renderer); }

Gizmo::Gizmo(ImDrawRenderer* renderer) : renderer_(renderer) {
    startHit_.kind = RayHitKind::none;
}

Gizmo::~Gizmo() = default;

void Gizmo::releaseImDraw() { drawList_.reset(); }

// Size of the handles for viewer distance h. Between 0.5 and 2 it is 1; outside that range it
// follows the distance, so the handles keep their apparent size: 4 gives 2 and 0.25 gives 0.5. The
// pieces meet at 1 on both borders, so nothing jumps.
r32 Gizmo::sizeFactor(r32 h) {
    if (h > 2.0f) {
        return h * 0.5f;
    }
    if (h < 0.5f) {
        return 2.0f * h;
    }
    return 1.0f;
}

r32 Gizmo::baseAlpha(r32 h) { return std::max(std::min(h, 1.0f), 0.1f); }

bool Gizmo::update(const Mat4& world, const Mat4& parentWorld, const Mat4& offset, const Ray& cursorRay,
                   const Ray& viewRay, GizmoButtons buttons, Config::EntitySettings* settings) {
    // Made before the settings are checked, so without an entity the list is new and empty and
    // does not show old handles.
    drawList_ = ImDraw::create(renderer_, cursorRay);
    const r32 h = length(viewRay.origin - mat4_translation(world));
    tooClose_ = h < 0.25f;
    const r32 w = sizeFactor(h);
    const r32 a = baseAlpha(h);
    if (settings == nullptr) {
        return false;
    }
    // Handles come before the drag step, so a press picked in this call is already a drag when the
    // step runs. The result is true while a handle of this mode is being dragged, even if the step
    // kept the old settings.
    switch (mode_) {
    case GizmoMode::translate:
        translateHandles(world, w, a, buttons, cursorRay, parentWorld, *settings);
        return dragTranslate(offset, cursorRay, viewRay, settings);
    case GizmoMode::orbit:
        orbitHandles(world, viewRay, w, a, buttons, cursorRay, parentWorld, *settings);
        return dragOrbit(offset, cursorRay, viewRay, settings);
    case GizmoMode::rotate:
        ringHandles(world, w, a, buttons, cursorRay, parentWorld, *settings);
        return dragRotate(offset, cursorRay, settings);
    case GizmoMode::scale:
        scaleHandles(world, w, a, buttons, cursorRay, parentWorld, *settings);
        return dragScale(offset, cursorRay, settings);
    case GizmoMode::none:
        break;
    }
    return false;
}

// --- Handles ---

void Gizmo::handleStepStart(GizmoButtons buttons) {
    // Ends the drag once no button is held. Each handle method calls this before its first pick(),
    // which would otherwise go on highlighting the released handle.
    if (dragging_ && buttons.held == 0) {
        dragging_ = false;
        handle_ = GizmoHandle::none;
    }
}

// Offers one handle to the cursor and returns whether it is the active one. The shapes are drawn
// plain first; if the handle is hovered, or is the one being dragged, they are taken off the list
// and drawn again highlighted. The list works as a stack, so the pick shape must be drawn last and
// removed first.
bool Gizmo::pick(GizmoHandle handle, const HandleShapes& shapes, bool* taken, GizmoButtons buttons,
                 const Ray& cursorRay, const Mat4& world, const Mat4& parentWorld,
                 const Config::EntitySettings& settings) {
    ImDraw& d = *drawList_;
    const i32 visible = shapes.drawVisible(d, false);
    const bool separate = static_cast<bool>(shapes.drawPick);
    if (separate) {
        shapes.drawPick(d);
    }
    auto dropPick = [&]() {
        if (separate) {
            d.removeLastShape();
        }
    };
    // The first handle to match in a pass wins. The centre boxes are offered before the arrows and
    // so win where the two overlap.
    if (*taken) {
        dropPick();
        return false;
    }
    const bool hovered = d.isLastShapeHovered();
    // While dragging, hovering no longer counts: the dragged handle stays active when the cursor
    // leaves it, and the others cannot take over.
    if ((!hovered && !dragging_) || (dragging_ && handle_ != handle)) {
        dropPick();
        return false;
    }
    // The press freezes everything the drag steps measure from. The hit must be read before
    // dropPick(), while the shape that was hit is still the last on the list.
    if (!dragging_ && buttons.pressed != 0) {
        dragging_ = true;
        startHit_ = d.lastShapeHit();
        startRay_ = cursorRay;
        startPosition_ = settings.position;
        startRotation_ = settings.pre_rotation.toQuat(settings.pre_rotation_order);
        startScale_ = settings.scale;
        startWorld_ = world;
        startParent_ = parentWorld;
    }
    dropPick();
    // With no separate pick shape the visible shapes are still all on the list.
    for (i32 i = 0; i < visible; ++i) {
        d.removeLastShape();
    }
    shapes.drawVisible(d, true);
    handle_ = handle;
    *taken = true;
    return true;
}

void Gizmo::translateHandles(const Mat4& world, r32 w, r32 a, GizmoButtons buttons, const Ray& cursorRay,
                             const Mat4& parentWorld, const Config::EntitySettings& settings) {
    handleStepStart(buttons);
    ImDraw& d = *drawList_;
    d.pushTransform(world);
    const Vec3 s = mat4_scale_magnitudes(world);
    bool taken = false;

    HandleShapes centre;
    centre.drawVisible = [&](ImDraw& dl, bool hl) {
        // The world transform will scale these shapes, so each size is divided by the world scale
        // first. At scale 2 and w = 1 the box is 0.025 in local units and 0.05 in the world.
        dl.drawBox(Vec3{0, 0, 0}, Vec3{0.05f * w / s.x, 0.05f * w / s.y, 0.05f * w / s.z},
                   hl ? highlight_colour(a) : centre_colour(a));
        return 1;
    };
    pick(GizmoHandle::translate_free, centre, &taken, buttons, cursorRay, world, parentWorld, settings);

    for (i32 i = 0; i < 3; ++i) {
        const r32 si = component(s, i);
        const Vec3 e = unit_axis(i);
        const Vec3 thin = Vec3{0.01f * w / s.x, 0.01f * w / s.y, 0.01f * w / s.z};
        const Vec3 wide = Vec3{0.05f * w / s.x, 0.05f * w / s.y, 0.05f * w / s.z};
        // With w and the scale at 1, a shaft of length 0.225 centred at 0.1375 runs from 0.025,
        // the face of the centre box, to 0.25, where the cone is placed. The pick box has the same
        // centre and length 0.275, so it reaches from 0 to 0.275.
        const Vec3 shaftCentre = e * (0.1375f * w / si);
        // A cone has one radius but two cross scales, so 0.025 * w is divided by their mean,
        // written as 0.05 * w over their sum. Scales 1 and 3 give 0.05 / 4 = 0.0125.
        r32 others = 0.0f;
        for (i32 j = 0; j < 3; ++j) {
            others += j != i ? component(s, j) : 0.0f;
        }
        HandleShapes arrow;
        arrow.drawVisible = [&](ImDraw& dl, bool hl) {
            const Vec4 colour = hl ? highlight_colour(a) : axis_colour(i, a);
            dl.drawBox(shaftCentre, box_size(i, 0.225f * w / si, thin), colour);
            dl.drawCone(e * (0.25f * w / si), e, 0.05f * w / others, 0.05f * w / si, colour, 10);
            return 2;
        };
        arrow.drawPick = [&](ImDraw& dl) { dl.drawBox(shaftCentre, box_size(i, 0.275f * w / si, wide), kPickColour); };
        pick(static_cast<GizmoHandle>(static_cast<i32>(GizmoHandle::translate_x) + i), arrow, &taken, buttons,
             cursorRay, world, parentWorld, settings);
    }
    d.popTransform();
}

void Gizmo::orbitHandles(const Mat4& world, const Ray& viewRay, r32 w, r32 a, GizmoButtons buttons,
                         const Ray& cursorRay, const Mat4& parentWorld, const Config::EntitySettings& settings) {
    handleStepStart(buttons);
    ImDraw& d = *drawList_;
    // The frame faces the viewer: Z points from the entity back to it.
    const Vec3 n = normalize(mat4_translation(world) - viewRay.origin);
    const Vec3 x = normalize(cross(n, Vec3{0, 1, 0}));
    const Vec3 y = normalize(cross(x, n));
    const Vec3 z = -n;
    // Keeps the world translation and replaces the three axis columns with unit vectors. The
    // entity's scale is gone from this frame, so the sizes below need no division.
    Mat4 frame = world;
    const Vec3 columns[3] = {x, y, z};
    for (i32 c = 0; c < 3; ++c) {
        frame.m[4 * c] = columns[c].x;
        frame.m[4 * c + 1] = columns[c].y;
        frame.m[4 * c + 2] = columns[c].z;
    }
    d.pushTransform(frame);
    bool taken = false;

    HandleShapes centre;
    centre.drawVisible = [&](ImDraw& dl, bool hl) {
        dl.drawBox(Vec3{0, 0, 0}, Vec3{0.05f * w, 0.05f * w, 0.05f * w}, hl ? highlight_colour(a) : centre_colour(a));
        return 1;
    };
    // pick() is given world and not the viewer-facing frame, because the drag step needs the
    // entity's own axes and origin.
    pick(GizmoHandle::orbit_free, centre, &taken, buttons, cursorRay, world, parentWorld, settings);

    const GizmoHandle arrows[2] = {GizmoHandle::orbit_azimuth, GizmoHandle::orbit_elevation};
    for (i32 i = 0; i < 2; ++i) {
        const Vec3 e = unit_axis(i);
        const Vec3 shaftCentre = e * (0.1375f * w);
        HandleShapes arrow;
        arrow.drawVisible = [&](ImDraw& dl, bool hl) {
            const Vec4 colour = hl ? highlight_colour(a) : axis_colour(i, a);
            dl.drawBox(shaftCentre, box_size(i, 0.225f * w, Vec3{0.01f * w, 0.01f * w, 0.01f * w}), colour);
            dl.drawCone(e * (0.25f * w), e, 0.025f * w, 0.05f * w, colour, 10);
            return 2;
        };
        arrow.drawPick = [&](ImDraw& dl) {
            dl.drawBox(shaftCentre, box_size(i, 0.275f * w, Vec3{0.05f * w, 0.05f * w, 0.05f * w}), kPickColour);
        };
        pick(arrows[i], arrow, &taken, buttons, cursorRay, world, parentWorld, settings);
    }
    d.popTransform();
}

void Gizmo::ringHandles(const Mat4& world, r32 w, r32 a, GizmoButtons buttons, const Ray& cursorRay,
                        const Mat4& parentWorld, const Config::EntitySettings& settings) {
    handleStepStart(buttons);
    ImDraw& d = *drawList_;
    d.pushTransform(world);
    // One length stands in for all three scales so that the rings stay equal in size. For a
    // uniform scale s it is 1.732 * s, which makes the world radius about 0.202 * w whatever s is.
    const r32 L = length(mat4_signed_scale(world));
    const r32 a3 = 0.8f * a;
    bool taken = false;
    for (i32 i = 0; i < 3; ++i) {
        const Vec3 e = unit_axis(i);
        HandleShapes ring;
        ring.drawVisible = [&](ImDraw& dl, bool hl) {
            dl.drawTorus(Vec3{0, 0, 0}, e, 0.35f * w / L, 0.01f * w / L, hl ? highlight_colour(a3) : axis_colour(i, a3),
                         6, 30);
            return 1;
        };
        // Same ring with a tube five times as thick, which makes it easier to hit.
        ring.drawPick = [&](ImDraw& dl) { dl.drawTorus(Vec3{0, 0, 0}, e, 0.35f * w / L, 0.05f * w / L, kPickColour, 3, 8); };
        pick(static_cast<GizmoHandle>(static_cast<i32>(GizmoHandle::rotate_x) + i), ring, &taken, buttons, cursorRay,
             world, parentWorld, settings);
    }
    d.popTransform();
}

void Gizmo::scaleHandles(const Mat4& world, r32 w, r32 a, GizmoButtons buttons, const Ray& cursorRay,
                         const Mat4& parentWorld, const Config::EntitySettings& settings) {
    handleStepStart(buttons);
    ImDraw& d = *drawList_;
    d.pushTransform(world);
    const Vec3 s = mat4_signed_scale(world);
    bool taken = false;
    for (i32 i = 0; i < 3; ++i) {
        const r32 si = component(s, i);
        const Vec3 e = unit_axis(i);
        const r32 t = 0.01f * w / si;
        // The X bar fills the corner where the three bars meet, and the others start at its
        // surface. With w and the scale at 1, t is 0.01: X runs from -0.005 to 0.25, Y and Z from
        // 0.005 to 0.25.
        const r32 centreAlong = i == 0 ? 0.125f * w - 0.25f * t : 0.125f * w + 0.25f * t;
        const r32 shaftLength = i == 0 ? 0.25f * w + 0.5f * t : 0.25f * w - 0.5f * t;
        const Vec3 thin = Vec3{0.01f * w / s.x, 0.01f * w / s.y, 0.01f * w / s.z};
        const Vec3 wide = Vec3{0.05f * w / s.x, 0.05f * w / s.y, 0.05f * w / s.z};
        const Vec3 cube = Vec3{0.05f * w / (3.0f * s.x), 0.05f * w / (3.0f * s.y), 0.05f * w / (3.0f * s.z)};
        // Moved out by half the cube's own size, so the cube begins where the shaft ends.
        const Vec3 cubeCentre = e * (0.25f * w + 0.5f * component(cube, i));
        HandleShapes bar;
        bar.drawVisible = [&](ImDraw& dl, bool hl) {
            const Vec4 colour = hl ? highlight_colour(a) : axis_colour(i, a);
            dl.drawBox(e * centreAlong, box_size(i, shaftLength, thin), colour);
            dl.drawBox(cubeCentre, cube, colour);
            return 2;
        };
        bar.drawPick = [&](ImDraw& dl) {
            dl.drawBox(e * centreAlong, box_size(i, shaftLength + 0.05f * w / si, wide), kPickColour);
        };
        pick(static_cast<GizmoHandle>(static_cast<i32>(GizmoHandle::scale_x) + i), bar, &taken, buttons, cursorRay,
             world, parentWorld, settings);
    }
    d.popTransform();
}

// --- Drag steps ---

Vec3 Gizmo::axisDragDisplacement(Vec3 axis, const Ray& cursorRay) {
    const Vec3 A = normalize(axis);
    const Vec3 c = mat4_translation(startWorld_);
    const Vec3 v = normalize(startRay_.origin - c);
    // Removing the part of v along A leaves a plane that contains the axis and faces the start of
    // the press ray as far as it can. For A = (1, 0, 0) and v = (0.6, 0, 0.8) the normal is (0, 0,
    // 1). The displacement is the difference between the two rays' hits on that plane.
    Vec3 n = normalize(v - dot(v, A) * A);
    Vec3 startDir = startRay_.direction;
    Vec3 dir = cursorRay.direction;
    Vec3 startHit, hit;
    if (intersect_ray_plane(n, c, startRay_.origin, startDir, &startHit) != kPlaneHit ||
        intersect_ray_plane(n, c, cursorRay.origin, dir, &hit) != kPlaneHit) {
        return lastDisplacement_;
    }
    bool accept = false;
    if (dot(n, dir) < 0.0f) {
        const Vec3 o = cursorRay.origin;
        // A ray nearly parallel to the axis meets the plane far away, where a small cursor move
        // makes a huge jump. The ray is accepted while it is less aligned with the axis than the
        // line from its origin to a point kMoveLimit along the axis; otherwise the last accepted
        // displacement stays in force.
        const r32 along = std::fabs(dot(A, dir));
        if (dot(A, dir) < 0.0f) {
            accept = std::fabs(dot(A, normalize(c + kMoveLimit * A - o))) > along;
        } else if (dot(A, dir) > 0.0f) {
            accept = std::fabs(dot(A, normalize(c - kMoveLimit * A - o))) > along;
        }
    }
    if (accept) {
        lastDisplacement_ = hit - startHit;
    }
    return lastDisplacement_;
}

bool Gizmo::dragTranslate(const Mat4& offset, const Ray& cursorRay, const Ray& viewRay,
                          Config::EntitySettings* settings) {
    if (!dragging_ || !handle_in(handle_, GizmoHandle::translate_x, GizmoHandle::translate_free)) {
        return false;
    }
    Vec3 delta{0, 0, 0};
    if (handle_ == GizmoHandle::translate_free) {
        // Both rays are followed to the distance of the original hit, so the grabbed point keeps
        // its distance from the cursor ray's origin. With d = 3 and a common origin at zero,
        // turning from (0, 0, -1) to (0.6, 0, -0.8) moves it from (0, 0, -3) to (1.8, 0, -2.4).
        const r32 d = length(startHit_.offset);
        if (std::fabs(d) >= kEpsilon) {
            const Vec3 p0 = startRay_.origin + d * normalize(startRay_.direction);
            const Vec3 p1 = cursorRay.origin + d * normalize(cursorRay.direction);
            const Vec3 moved = transform_direction(mat4_inverse(mat4_rotation_part(startWorld_)), p1 - p0);
            // Positions are stored in the parent's units: under a parent of scale 2, one world
            // unit is 0.5 here.
            delta = divide(moved, mat4_scale_magnitudes(startParent_));
        }
    } else {
        const i32 i = static_cast<i32>(handle_) - static_cast<i32>(GizmoHandle::translate_x);
        const Vec3 axis = mat4_column(startWorld_, i);
        const Vec3 displacement = axisDragDisplacement(axis, cursorRay);
        // The hit difference may also run across the axis within the plane; the dot product keeps
        // the part along the axis.
        set_component(delta, i, dot(normalize(axis), displacement) / component(mat4_scale_magnitudes(startParent_), i));
    }
    if (vec3_has_nan(delta)) {
        return true;
    }
    applyTranslation(delta, offset, viewRay, settings);
    return true;
}

void Gizmo::applyTranslation(Vec3 delta, const Mat4& offset, const Ray& viewRay, Config::EntitySettings* settings) {
    // delta is given along the handle axes, which include the offset's rotation and the start
    // rotation. L turns it into the space in which the position is stored.
    const Mat4 L = mat4_mul(quat_to_mat4(startRotation_), mat4_rotation_part(offset));
    const Vec3 position = startPosition_ + transform_direction(L, delta);
    if (vec3_has_nan(position)) {
        return;
    }
    // The limit binds entities that began within it. One that started at x = 250 can still be
    // moved, while for the others a step ending over 200 units from the viewer is dropped and the
    // last position stays.
    const bool startedInside = std::fabs(startPosition_.x) <= kMoveLimit && std::fabs(startPosition_.y) <= kMoveLimit &&
                               std::fabs(startPosition_.z) <= kMoveLimit;
    if (startedInside && length(position - viewRay.origin) > kMoveLimit) {
        return;
    }
    settings->position = position;
}

bool Gizmo::dragRotate(const Mat4& offset, const Ray& cursorRay, Config::EntitySettings* settings) {
    if (!dragging_ || !handle_in(handle_, GizmoHandle::rotate_x, GizmoHandle::rotate_z)) {
        return false;
    }
    const i32 i = static_cast<i32>(handle_) - static_cast<i32>(GizmoHandle::rotate_x);
    const Vec3 col1 = mat4_column(startWorld_, 1);
    const Vec3 col2 = mat4_column(startWorld_, 2);
    // The cross product gives X by the right-hand rule from Y and Z. In a mirrored matrix column 0
    // points the other way, which would reverse the sense of the turn.
    const Vec3 W0 = i == 0 ? cross(col1, col2) : i == 1 ? col1 : col2;
    const Vec3 c = mat4_translation(startWorld_);
    Vec3 W = W0;
    Vec3 startDir = startRay_.direction;
    Vec3 dir = cursorRay.direction;
    Vec3 h0, h1;
    if (intersect_ray_plane(W, c, startRay_.origin, startDir, &h0) != kPlaneHit ||
        intersect_ray_plane(W, c, cursorRay.origin, dir, &h1) != kPlaneHit) {
        return true;
    }
    const Vec3 s0 = h0 - c;
    const Vec3 s1 = h1 - c;
    // b2 points along the start hit and b1 a quarter turn further about W. The start therefore
    // measures atan2(1, 0) = 90 degrees, and a cursor at b1 measures 0.
    const Vec3 b1 = normalize(cross(W, normalize(s0)));
    const Vec3 b2 = normalize(cross(b1, W));
    auto angle = [&](Vec3 s) {
        const Vec3 p = normalize(Vec3{dot(s, b2), dot(s, b1), dot(s, W)});
        return std::atan2(p.x, p.y) * (180.0f / kPi);
    };
    const r32 alpha0 = angle(s0);
    const r32 alpha1 = angle(s1);
    if (std::isnan(alpha0) || std::isnan(alpha1)) {
        return true;
    }
    const r32 delta = angle_difference_degrees(alpha0, alpha1) * (kPi / 180.0f);
    applyRotation(quat_from_axis_angle(delta, unit_axis(i)), offset, settings);
    return true;
}

bool Gizmo::rotationResult(const Mat4& offset, const Mat4& turn, RotationOrder order, Vec3* degrees,
                           Vec3* pivotShift) const {
    const Mat4 rm = mat4_rotation_part(offset);
    const Mat4 r0 = quat_to_mat4(startRotation_);
    // The turn is given in the offset's axes; putting it between rm and its inverse expresses it
    // in the entity's axes before the start rotation applies. An identity turn gives back r0.
    const Mat4 p = mat4_mul(mat4_mul(mat4_mul(r0, rm), turn), mat4_inverse(rm));
    Vec3 angles;
    Quat q1;
    if (order == RotationOrder::x_y_z) {
        angles = to_euler_deg(mat4_to_euler_xyz(p));
        // The angles are converted back so that the pivot shift fits the rotation that will be
        // stored, in the order the settings use.
        q1 = euler_xyz_to_quat(to_euler_rad(angles));
    } else {
        angles = to_euler_deg(quat_to_euler(mat4_to_quat(p)));
        q1 = euler_zyx_to_quat(to_euler_rad(angles));
    }
    *degrees = angles;
    *pivotShift = pivot_shift(offset, startScale_, r0, quat_to_mat4(q1));
    return !vec3_has_nan(angles) && !vec3_has_nan(*pivotShift);
}

void Gizmo::applyRotation(Quat q, const Mat4& offset, Config::EntitySettings* settings) {
    Vec3 degrees, shift;
    if (!rotationResult(offset, quat_to_mat4(q), settings->pre_rotation_order, &degrees, &shift)) {
        return;
    }
    // The turn moves the position too when the offset has a translation. Rotation and position are
    // written together or not at all, so the pivot cannot drift.
    const Vec3 position = startPosition_ + shift;
    if (vec3_has_nan(position)) {
        return;
    }
    settings->pre_rotation = Rotation::fromEulerDeg(degrees);
    settings->position = position;
}

// Turns the drag ratio into a factor per axis. For X and f = 1.5 it gives (1.5, 1, 1), or 1.5 on
// all three with lockScale. A negative f means that the cursor crossed the centre; the last factor
// is then used, so a drag does not mirror the entity.
Vec3 Gizmo::scaleFactor(i32 index, r32 f, bool lockScale) {
    if (lockScale) {
        if (f < 0.0f) {
            return lastScaleFactors_;
        }
        lastScaleFactors_ = Vec3{f, f, f};
        return lastScaleFactors_;
    }
    Vec3 factors{1, 1, 1};
    if (f < 0.0f) {
        set_component(factors, index, component(lastScaleFactors_, index));
        return factors;
    }
    set_component(factors, index, f);
    lastScaleFactors_ = factors;
    return factors;
}

bool Gizmo::dragScale(const Mat4& offset, const Ray& cursorRay, Config::EntitySettings* settings) {
    if (!dragging_ || !handle_in(handle_, GizmoHandle::scale_x, GizmoHandle::scale_z)) {
        return false;
    }
    const Vec3 c = mat4_translation(startWorld_);
    // The plane passes through the entity's centre and is perpendicular to the line from there to
    // the origin of the press ray.
    Vec3 n = startRay_.origin - c;
    Vec3 startDir = startRay_.direction;
    Vec3 dir = cursorRay.direction;
    Vec3 h0, h1;
    if (intersect_ray_plane(n, c, startRay_.origin, startDir, &h0) != kPlaneHit ||
        intersect_ray_plane(n, c, cursorRay.origin, dir, &h1) != kPlaneHit) {
        return true;
    }
    const i32 index = static_cast<i32>(handle_) - static_cast<i32>(GizmoHandle::scale_x);
    const Vec3 col1 = mat4_column(startWorld_, 1);
    const Vec3 col2 = mat4_column(startWorld_, 2);
    const Vec3 axis = normalize(index == 0 ? cross(col1, col2) : index == 1 ? col1 : col2);
    const r32 p0 = dot(h0 - c, axis);
    const r32 p1 = dot(h1 - c, axis);
    // The ratio compares distances from the centre along the axis: pressed at 0.2 and now at 0.3
    // gives 1.5. The press point therefore stays under the cursor along that axis.
    const Vec3 factors = scaleFactor(index, p1 / p0, settings->lock_scale);
    if (vec3_has_nan(factors)) {
        return true;
    }
    applyScale(factors, offset, settings);
    return true;
}

void Gizmo::applyScale(Vec3 factors, const Mat4& offset, Config::EntitySettings* settings) {
    // Scales within the offset's frame and about its origin. With start scale 1, an offset of (1,
    // 0, 0) and factor 2, x has translation 1 - 2 = -1, so the entity shifts by -1 and the
    // offset's origin stays where it was.
    const Mat4 x = mat4_mul(mat4_mul(mat4_mul(Mat4::scale(startScale_), offset), Mat4::scale(factors)),
                            mat4_inverse(offset));
    Vec3 scale = mat4_signed_scale(x);
    const Mat4 placed = mat4_mul(mat4_mul(mat4_mul(Mat4::translation(startPosition_), quat_to_mat4(startRotation_)), x),
                                 Mat4::scale(Vec3{1.0f / scale.x, 1.0f / scale.y, 1.0f / scale.z}));
    const Vec3 position = mat4_translation(placed);
    if (vec3_has_nan(scale) || vec3_has_nan(position)) {
        return;
    }
    // The cap applies if no axis was above it at the start, so an entity already larger than 100
    // does not shrink suddenly when touched.
    if (startScale_.x <= kScaleLimit && startScale_.y <= kScaleLimit && startScale_.z <= kScaleLimit) {
        scale = Vec3{std::min(scale.x, kScaleLimit), std::min(scale.y, kScaleLimit), std::min(scale.z, kScaleLimit)};
    }
    settings->scale = scale;
    settings->position = position;
}

bool Gizmo::dragOrbit(const Mat4& offset, const Ray& cursorRay, const Ray& viewRay,
                      Config::EntitySettings* settings) {
    if (!dragging_ || !handle_in(handle_, GizmoHandle::orbit_azimuth, GizmoHandle::orbit_free)) {
        return false;
    }
    const Vec3 c = mat4_translation(startWorld_);
    const Vec3 V = viewRay.origin;
    // The entity moves on a sphere about the viewer whose radius is their distance at the press,
    // so a drag to any side keeps that distance.
    const r32 R = length(c - V);
    Vec3 startHit, hit;
    if (intersect_ray_sphere(startRay_.origin, V, normalize(startRay_.direction), R, &startHit) != kSphereHit ||
        intersect_ray_sphere(cursorRay.origin, V, cursorRay.direction, R, &hit) != kSphereHit) {
        return true;
    }
    // Angle from +Z towards +X, from 0 to just under a full turn. acos covers half a turn, so a
    // negative x is mirrored: (-1, 0, 0) gives kTwoPi - kPi / 2, three quarters of a turn.
    auto azimuth = [](Vec3 u) {
        r32 phi = std::acos(u.z / std::sqrt(u.x * u.x + u.z * u.z));
        return u.x < 0.0f ? kTwoPi - phi : phi;
    };
    auto polar = [](Vec3 u) { return std::acos(u.y / length(u)); };
    const Vec3 u0 = c - V;
    const Vec3 u1 = hit - V;
    const r32 phi0 = azimuth(u0), theta0 = polar(u0);
    const r32 phi1 = azimuth(u1), theta1 = polar(u1);
    const r32 r1 = length(u1);
    r32 dPhi = phi1 - phi0;
    // The polar angle shrinks as the entity rises, while a positive turn about the right-hand axis
    // tilts the view direction upwards, hence the sign.
    r32 dTheta = -(theta1 - theta0);
    Vec3 p = hit;
    // Points built from angles about the viewer are moved back to the viewer.
    if (handle_ == GizmoHandle::orbit_azimuth) {
        // Takes the new azimuth but the old polar angle, so the height stays. With theta0 and phi1
        // both at 90 degrees the point is V + r1 * (1, 0, 0).
        p = V + r1 * Vec3{std::sin(theta0) * std::sin(phi1), std::cos(theta0), std::sin(theta0) * std::cos(phi1)};
        dTheta = 0.0f;
    } else if (handle_ == GizmoHandle::orbit_elevation) {
        p = V + r1 * Vec3{std::sin(theta1) * std::sin(phi0), std::cos(theta1), std::sin(theta1) * std::cos(phi0)};
        dPhi = 0.0f;
    }
    const Vec3 moved = transform_direction(mat4_inverse(mat4_rotation_part(startWorld_)), p - c);
    const Vec3 delta = divide(moved, mat4_scale_magnitudes(startParent_));
    const Vec3 toEntity = normalize(c - V);
    const Vec3 right = normalize(cross(toEntity, Vec3{0, 1, 0}));
    const Vec3 e0 = normalize(mat4_column(startWorld_, 0));
    const Vec3 e1 = normalize(mat4_column(startWorld_, 1));
    const Vec3 e2 = normalize(mat4_column(startWorld_, 2));
    // World up written in the entity's start axes: the dot product of each axis with (0, 1, 0) is
    // just its y. The turn is applied in local axes, so both rotation axes need this form.
    const Vec3 upLocal{e0.y, e1.y, e2.y};
    const Vec3 rightLocal{dot(e0, right), dot(e1, right), dot(e2, right)};
    // Turning by the same angles as the move keeps the side facing the viewer turned towards them.
    // The tilt is applied first and the turn about up second.
    const Mat4 turn = mat4_mul(quat_to_mat4(quat_from_axis_angle(dPhi, upLocal)),
                               quat_to_mat4(quat_from_axis_angle(dTheta, rightLocal)));
    const Quat rotation = mat4_to_quat(turn);
    if (vec3_has_nan(delta) || std::isnan(rotation.w) || std::isnan(rotation.x) || std::isnan(rotation.y) ||
        std::isnan(rotation.z)) {
        return true;
    }
    applyOrbit(delta, rotation, offset, settings);
    return true;
}

void Gizmo::applyOrbit(Vec3 delta, Quat rotation, const Mat4& offset, Config::EntitySettings* settings) {
    Vec3 degrees, shift;
    if (!rotationResult(offset, quat_to_mat4(rotation), settings->pre_rotation_order, &degrees, &shift)) {
        return;
    }
    const Mat4 L = mat4_mul(quat_to_mat4(startRotation_), mat4_rotation_part(offset));
    // Two separate corrections add up: the travel along the sphere and the shift that holds the
    // offset's origin still during the turn.
    const Vec3 position = startPosition_ + transform_direction(L, delta) + shift;
    if (vec3_has_nan(position)) {
        return;
    }
    settings->pre_rotation = Rotation::fromEulerDeg(degrees);
    settings->position = position;
}

} // namespace Kavo
