/*
 * Setters store a value and raise its dirty flag, so of several requests for one value before the
 * next applyToCamera the last wins. applyToCamera hands the flagged values to the camera, then
 * overwrites the stored copies with what the camera reports. FrameState uses the same
 * set-then-consume pattern for the bandwidth reset and audio requests.
 */
#include "scene/camera_control.h"

#include <utility>

#include "camera/camera_fps.h"
#include "math/matrix.h"

namespace Kavo {

CameraState CameraControl::defaultNavigationState() {
    CameraState s;
    s.position = {0.0f, 0.0f, 0.0f};
    s.yaw = 0.0f;
    s.pitch = 0.0f;
    s.fov = 100.0f;
    s.focus_point = {0.0f, 0.0f};
    s.theta = 0.785f;
    s.phi = -0.628f;
    s.r = 2.0f;
    s.orbit_fov = 100.0f;
    s.camera_speed = 1.0f;
    return s;
}

void CameraControl::setViewAngles(Vec2 angles) {
    viewAngles_ = angles;
    viewAnglesDirty_ = true;
}

void CameraControl::setFov(r32 fov) {
    fov_ = fov;
    fovDirty_ = true;
}

void CameraControl::setPosition(Vec3 position) {
    position_ = position;
    positionDirty_ = true;
}

void CameraControl::setNavigationMode(i32 mode) {
    mode_ = mode;
    modeDirty_ = true;
}

// Until applyToCamera runs, only getNavigationState shows the new state; getFov, getPosition and
// the other single getters keep their earlier values.
void CameraControl::setNavigationState(const CameraState& state) {
    state_ = state;
    stateDirty_ = true;
}

void CameraControl::setHmdMode(u8 mode) {
    hmdMode_ = mode;
    hmdModeDirty_ = true;
}

void CameraControl::setHmdValue(r32 value) {
    hmdValue_ = value;
    hmdValueDirty_ = true;
}

// Transforms accumulate across calls until resetExtraTransform; applyToCamera neither reads nor
// clears them.
void CameraControl::appendExtraTransform(const Mat4& m) {
    extraTransform_ = mat4_mul(extraTransform_, m);
}

void CameraControl::multiplyTransform(const Mat4& m) {
    extraTransform_ = mat4_mul(m, extraTransform_);
}

// The result points into the settings, so writing through it changes them. Null means that the
// camera owns the fov.
r32* CameraControl::separateProjectionFov() const {
    if (settings_ == nullptr || settings_->window.rendering_mode != Config::RenderingMode::separate_projections) {
        return nullptr;
    }
    switch (settings_->window.per_monitor_projection_layout) {
    case Config::SeparateProjectionLayout::horizontal:
        return &settings_->window.separate_projection_horizontal_fov_deg;
    case Config::SeparateProjectionLayout::vertical:
        return &settings_->window.separate_projection_vertical_fov_deg;
    default:
        return nullptr;
    }
}

void CameraControl::applyToCamera(CameraFps* camera) {
    // Returning before any flag is cleared keeps the requests pending for a later call with a
    // camera.
    if (camera == nullptr) {
        return;
    }
    r32* projectionFov = separateProjectionFov();
    if (std::exchange(viewAnglesDirty_, false)) {
        camera->setYawPitch(viewAngles_);
    }
    if (std::exchange(fovDirty_, false)) {
        if (projectionFov != nullptr) {
            *projectionFov = fov_;
        } else {
            camera->setFov(fov_);
        }
    }
    if (std::exchange(positionDirty_, false)) {
        camera->setPosition(position_);
    }
    if (std::exchange(modeDirty_, false)) {
        camera->setMode(mode_);
    }
    if (std::exchange(stateDirty_, false)) {
        camera->setState(state_);
    }
    viewAngles_ = camera->getYawPitch();
    fov_ = camera->getFov();
    position_ = camera->getPosition();
    mode_ = camera->getMode();
    state_ = camera->getState();
    // The camera's own fov may differ here: if a whole state carries fov 100 while the settings
    // hold 80, the camera receives 100 but both getters report 80.
    if (projectionFov != nullptr) {
        fov_ = *projectionFov;
        state_.fov = *projectionFov;
    }
}

void FrameState::commit(Vec2i loopOutputSize, r32 timing) {
    // The fixed size stays in force over later commits until clearOutputSize.
    outputSize_ = fixedOutputSize_.value_or(loopOutputSize);
    timing_ = timing;
}

// Several requests before one call yield a single true.
bool FrameState::takeBandwidthReset() {
    return std::exchange(streamerStopped_, false);
}

void FrameState::applyAudioReceive(AudioLinkSwitch& link) {
    // The request is consumed even when the link already matches; changing the enabled flag alone
    // does nothing.
    if (!std::exchange(audioReceiveChange_, false)) {
        return;
    }
    const bool receiving = link.isReceiving();
    if (!receiving && audioReceiveEnabled_) {
        link.startReceiving();
    } else if (receiving && !audioReceiveEnabled_) {
        link.stopReceiving();
    }
}

void FrameState::applyAudioSend(AudioLinkSwitch& link) {
    if (!std::exchange(audioSendChange_, false)) {
        return;
    }
    // Asking the link for its actual state avoids starting or stopping it twice.
    const bool sending = link.isSending();
    if (!sending && audioSendEnabled_) {
        link.startSending();
    } else if (sending && !audioSendEnabled_) {
        link.stopSending();
    }
}

} // namespace Kavo
