#pragma once
// Kavo::CameraControl: requests for the viewer camera collected during a
// frame (view angles, field of view, position, navigation mode, a whole
// navigation state) from plug-ins, entities, the entity tree and shortcuts,
// applied to the camera once per frame by the render loop right after the
// engine update. Also the per-frame extra transform plug-ins append to.
//
// Kavo::FrameState: per-frame output state between the streamer, the render
// loop, the auto packer and plug-ins: the streamer's run switch, a fixed
// output size, the effective output size and timing of the last commit, the
// streamer-stopped flag and the audio link switches.
//
// Both are engine-owned and touched only on the render thread (no lock).

#include <memory>
#include <optional>

#include "camera/camera_host.h"
#include "config/kavo_settings.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

class CameraFps;

class CameraControl {
public:
    static std::unique_ptr<CameraControl> create() { return std::make_unique<CameraControl>(); }

    // The application settings the fov rule reads (render-thread start).
    void setSettings(Config::KavoSettings* settings) { settings_ = settings; }

    void setYawPitch(r32 yaw, r32 pitch) { setViewAngles(Vec2{yaw, pitch}); }
    void setViewAngles(Vec2 angles);
    Vec2 getViewAngles() const { return viewAngles_; }
    void setFov(r32 fov);
    r32 getFov() const { return fov_; }
    void setPosition(Vec3 position);
    Vec3 getPosition() const { return position_; }
    void setNavigationMode(i32 mode);
    i32 getNavigationMode() const { return mode_; }
    void setNavigationState(const CameraState& state);
    CameraState getNavigationState() const { return state_; }
    void setHmdMode(u8 mode);
    void setHmdValue(r32 value);
    Mat4 getHmdPose() const { return hmdPose_; }
    Mat4 getHmdEyeMatrix() const { return hmdEyeMatrix_; }

    // Plug-in requests the camera control keeps for the viewer camera: a
    // field-of-view range and a pose value (each with its dirty flag), and
    // the eye mode (0 or 1).
    void setFovRange(r32 a, r32 b) {
        fovRange_ = Vec2{a, b};
        fovRangeDirty_ = true;
    }
    Vec2 getFovRange() const { return fovRange_; }
    void setPose(Vec3 pose) {
        pose_ = pose;
        poseDirty_ = true;
    }
    Vec3 getPose() const { return pose_; }
    void setEyeMode(i32 mode) { eyeMode_ = mode; }
    // For a head-mounted-display viewer camera (ignored by any other).
    void setHmdFlag(bool value) {
        hmdFlag_ = value;
        hmdFlagDirty_ = true;
    }
    bool getHmdFlag() const { return hmdFlag_; }
    i32 getEyeMode() const { return eyeMode_; }

    void resetExtraTransform() { extraTransform_ = Mat4::identity(); }
    // extra = m x extra
    void multiplyTransform(const Mat4& m);
    // extra = extra x m
    void appendExtraTransform(const Mat4& m);
    Mat4 getExtraTransform() const { return extraTransform_; }

    // Applies the frame's requests in a fixed order (angles, fov, position,
    // mode, whole state: a whole state overrides the single requests), then
    // reads the camera back so the getters report it. With separate
    // projections laid out horizontally or vertically the fov belongs to the
    // application settings, not to the camera.
    void applyToCamera(CameraFps* camera);

    // The default navigation state before any request.
    static CameraState defaultNavigationState();

private:
    // The settings' separate-projection fov field the fov rule uses, or null.
    r32* separateProjectionFov() const;

    Config::KavoSettings* settings_ = nullptr;
    bool viewAnglesDirty_ = false;
    Vec2 viewAngles_{0.0f, 0.0f};
    bool fovDirty_ = false;
    r32 fov_ = 100.0f;
    bool positionDirty_ = false;
    Vec3 position_{0.0f, 0.0f, 0.0f};
    bool modeDirty_ = false;
    i32 mode_ = 0;
    bool stateDirty_ = false;
    CameraState state_ = defaultNavigationState();
    bool hmdModeDirty_ = false;
    u8 hmdMode_ = 0;
    bool hmdValueDirty_ = false;
    r32 hmdValue_ = 1.0f;
    Mat4 hmdPose_ = Mat4::identity();
    Mat4 hmdEyeMatrix_ = Mat4::identity();
    Mat4 extraTransform_ = Mat4::identity();
    bool fovRangeDirty_ = false;
    Vec2 fovRange_{0.0f, 0.0f};
    bool poseDirty_ = false;
    Vec3 pose_{0.0f, 0.0f, 0.0f};
    i32 eyeMode_ = 0;
    bool hmdFlagDirty_ = false;
    bool hmdFlag_ = false;
};

// What the frame state switches on the streamer's audio link.
class AudioLinkSwitch {
public:
    virtual ~AudioLinkSwitch() = default;
    virtual bool isReceiving() = 0;
    virtual void startReceiving() = 0;
    virtual void stopReceiving() = 0;
    virtual bool isSending() = 0;
    virtual void startSending() = 0;
    virtual void stopSending() = 0;
};

class FrameState {
public:
    static std::unique_ptr<FrameState> create() { return std::make_unique<FrameState>(); }

    bool getZirodavaState() const { return zirodavaRunning_; }
    void setZirodavaState(bool running) { zirodavaRunning_ = running; }
    // The run switch itself, for the streamer that follows and writes it.
    bool* zirodavaStateFlag() { return &zirodavaRunning_; }

    void setFixedOutputSize(Vec2i size) { fixedOutputSize_ = size; }
    void clearOutputSize() { fixedOutputSize_.reset(); }
    bool hasFixedOutputSize() const { return fixedOutputSize_.has_value(); }
    std::optional<Vec2i> getFixedOutputSize() const { return fixedOutputSize_; }
    Vec2i getOutputSize() const { return outputSize_; }
    r32 getZirodavaTiming() const { return timing_; }

    // Once per frame after the GUI: the effective output size is the fixed
    // one when set, else the loop's; timing is the streamer's newest timing
    // while it runs, else -1.
    void commit(Vec2i loopOutputSize, r32 timing);

    // Set by a plug-in stopping the streamer; the loop reads and clears it
    // and resets the bandwidth feedback once.
    void requestBandwidthReset() { streamerStopped_ = true; }
    bool takeBandwidthReset();

    void setAudioSendEnabled(bool enabled) { audioSendEnabled_ = enabled; }
    bool isAudioSendEnabled() const { return audioSendEnabled_; }
    void setAudioReceiveEnabled(bool enabled) { audioReceiveEnabled_ = enabled; }
    bool isAudioReceiveEnabled() const { return audioReceiveEnabled_; }
    void requestAudioSendChange(bool requested) { audioSendChange_ = requested; }
    void requestAudioReceiveChange(bool requested) { audioReceiveChange_ = requested; }
    // Starts or stops the link to match the enabled flag when a change was
    // requested, then clears the request.
    void applyAudioReceive(AudioLinkSwitch& link);
    void applyAudioSend(AudioLinkSwitch& link);

private:
    bool zirodavaRunning_ = false;
    std::optional<Vec2i> fixedOutputSize_;
    Vec2i outputSize_{0, 0};
    r32 timing_ = 0.0f;
    bool audioReceiveEnabled_ = false;
    bool audioSendEnabled_ = false;
    bool audioReceiveChange_ = false;
    bool audioSendChange_ = false;
    bool streamerStopped_ = false;
};

} // namespace Kavo
