#pragma once
// Kavo::Gizmo: the 3D manipulator of the active scene's selected entity. Once
// per frame (from the selected entity's update) it draws its handles into a
// draw list of its own, picks the handle under the cursor ray, starts and ends
// drags with the left button and, while dragging, writes `position`,
// `pre_rotation` (Euler degrees) and `scale` of the entity's settings from the
// state saved at drag start. The viewer camera draws the list after the scene
// and releases it.
//
// Render thread only.

#include <memory>

#include "config/entity_settings.h"
#include "math/ray.h"
#include "math/rotation.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

class ImDraw;
class ImDrawRenderer;

enum class GizmoMode : i32 { none = 0, translate = 1, orbit = 2, rotate = 3, scale = 4 };

enum class GizmoHandle : i32 {
    none = 0,
    translate_x = 1,
    translate_y = 2,
    translate_z = 3,
    translate_free = 4,
    rotate_x = 5,
    rotate_y = 6,
    rotate_z = 7,
    scale_x = 8,
    scale_y = 9,
    scale_z = 10,
    orbit_azimuth = 11,
    orbit_elevation = 12,
    orbit_free = 13,
};

// Left mouse button bytes: low byte pressed this frame, high byte held.
struct GizmoButtons {
    u8 pressed = 0;
    u8 held = 0;
    static GizmoButtons fromBits(u16 bits) { return {static_cast<u8>(bits & 0xff), static_cast<u8>(bits >> 8)}; }
};

class Gizmo {
public:
    // The renderer the draw lists are made on (may be null: lists are then
    // built and hit-tested but cannot be rendered).
    static std::unique_ptr<Gizmo> create(ImDrawRenderer* renderer);
    explicit Gizmo(ImDrawRenderer* renderer);
    ~Gizmo();
    Gizmo(const Gizmo&) = delete;
    Gizmo& operator=(const Gizmo&) = delete;

    void setRenderer(ImDrawRenderer* renderer) { renderer_ = renderer; }

    // One frame: new draw list on the cursor ray, too-close flag, the mode's
    // handles and drag step. Only the view ray's origin (the viewer) is used.
    // True when a handle of the mode was dragged this frame: the caller keeps
    // the view still meanwhile (the scene's InhibitMouseLook).
    bool update(const Mat4& world, const Mat4& parentWorld, const Mat4& offset, const Ray& cursorRay,
                const Ray& viewRay, GizmoButtons buttons, Config::EntitySettings* settings);

    GizmoMode getMode() const { return mode_; }
    // Leaves the drag state alone.
    void setMode(GizmoMode mode) { mode_ = mode; }
    bool isTooClose() const { return tooClose_; }
    GizmoHandle getHandle() const { return handle_; }
    bool isDragging() const { return dragging_; }
    ImDraw* getImDraw() const { return drawList_.get(); }
    void releaseImDraw();

    // Size factor w of the handles at a viewer distance h.
    static r32 sizeFactor(r32 distance);
    // Base alpha of the handles at a viewer distance h.
    static r32 baseAlpha(r32 distance);

private:
    struct HandleShapes;
    void handleStepStart(GizmoButtons buttons);
    bool pick(GizmoHandle handle, const HandleShapes& shapes, bool* taken, GizmoButtons buttons,
              const Ray& cursorRay, const Mat4& world, const Mat4& parentWorld,
              const Config::EntitySettings& settings);

    void translateHandles(const Mat4& world, r32 w, r32 a, GizmoButtons buttons, const Ray& cursorRay,
                          const Mat4& parentWorld, const Config::EntitySettings& settings);
    void orbitHandles(const Mat4& world, const Ray& viewRay, r32 w, r32 a, GizmoButtons buttons,
                      const Ray& cursorRay, const Mat4& parentWorld, const Config::EntitySettings& settings);
    void ringHandles(const Mat4& world, r32 w, r32 a, GizmoButtons buttons, const Ray& cursorRay,
                     const Mat4& parentWorld, const Config::EntitySettings& settings);
    void scaleHandles(const Mat4& world, r32 w, r32 a, GizmoButtons buttons, const Ray& cursorRay,
                      const Mat4& parentWorld, const Config::EntitySettings& settings);

public:
    // Drag steps: nothing unless dragging a handle of their own; each returns
    // true on every frame of such a drag.
    bool dragTranslate(const Mat4& offset, const Ray& cursorRay, const Ray& viewRay,
                       Config::EntitySettings* settings);
    bool dragOrbit(const Mat4& offset, const Ray& cursorRay, const Ray& viewRay,
                   Config::EntitySettings* settings);
    bool dragRotate(const Mat4& offset, const Ray& cursorRay, Config::EntitySettings* settings);
    bool dragScale(const Mat4& offset, const Ray& cursorRay, Config::EntitySettings* settings);

private:
    Vec3 axisDragDisplacement(Vec3 axis, const Ray& cursorRay);
    // Writes a rotation about the entity's own axes and keeps the offset matrix's origin in place.
    bool rotationResult(const Mat4& offset, const Mat4& turn, RotationOrder order, Vec3* degrees,
                        Vec3* pivotShift) const;
    void applyTranslation(Vec3 delta, const Mat4& offset, const Ray& viewRay, Config::EntitySettings* settings);
    void applyRotation(Quat q, const Mat4& offset, Config::EntitySettings* settings);
    void applyScale(Vec3 factors, const Mat4& offset, Config::EntitySettings* settings);
    void applyOrbit(Vec3 delta, Quat rotation, const Mat4& offset, Config::EntitySettings* settings);
    Vec3 scaleFactor(i32 index, r32 f, bool lockScale);

    ImDrawRenderer* renderer_ = nullptr;
    std::unique_ptr<ImDraw> drawList_;
    GizmoHandle handle_ = GizmoHandle::none;
    Ray startRay_{};
    Vec3 startPosition_{0, 0, 0};
    Quat startRotation_{1, 0, 0, 0};
    Vec3 startScale_{0, 0, 0};
    Mat4 startWorld_;
    Mat4 startParent_;
    bool dragging_ = false;
    RayHit startHit_{};
    GizmoMode mode_ = GizmoMode::none;
    Vec3 lastDisplacement_{0, 0, 0};
    Vec3 lastScaleFactors_{1, 1, 1};
    bool tooClose_ = false;
};

} // namespace Kavo
