#pragma once
// Kavo::CameraFps: the interactive viewer camera of the main window. Two
// navigation modes: first person (position, yaw, pitch) and orbit (focus
// point on the ground, two angles, distance), driven by mouse, keyboard,
// scroll and touch. Keeps per-scene states in memory, applies the project's
// saved states, and draws the background, the ground grid and the orbit
// focus indicator. Render thread only.

#include <memory>
#include <unordered_map>
#include <vector>

#include "camera/camera.h"

namespace Kavo {

enum class CameraMode : i32 { Fps = 0, Orbit = 1 };

struct TouchTrack {
    i32 id = 0;
    Vec2 position;
    r64 createdAt = 0.0;
    Vec2 startPosition;
};

struct TouchArea {
    std::vector<TouchTrack> tracks;
    Vec2 velocity;
    r32 fov = 100.0f; // degrees
};

class CameraFps : public Camera {
public:
    explicit CameraFps(CameraHost* host);
    ~CameraFps() override;

    void update(const CameraUpdateParameters& params) override;
    // Property panel: field of view, position or orbit point, rotation, speed,
    // per-scene views, reset and default buttons, saved states.
    void drawGui() override;
    void drawBackground(const CameraDrawParameters& dp, const Mat4& viewProjection) override;
    void drawOverlay(const CameraDrawParameters& dp, const Mat4& viewProjection) override;

    i32 getMode() const;
    void setMode(i32 mode);
    r32 getFov() const;
    void setFov(r32 fov);
    Vec2 getYawPitch() const;
    void setYawPitch(Vec2 angles);
    Vec3 getPosition() const;
    void setPosition(Vec3 p);
    CameraState getState() const;
    void setState(const CameraState& state);

    // Projection of a horizontal field of view (degrees) and aspect: infinite
    // far plane, reversed depth, near plane at 0.001.
    static Mat4 makeProjection(r32 fovDegrees, r32 aspect);

    void drawGrid(const Mat4& viewProjection);
    void drawFocusIndicator(const Mat4& viewProjection);
    const std::vector<TouchArea>& getTouchAreas() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
