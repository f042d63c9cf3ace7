#pragma once
// Kavo::ForceFeedback: one force-feedback steering wheel pulled towards a
// target steering angle. Each frame the wheel's position is read; the force
// grows with the distance from the target beyond a deadband (between a
// minimum and a maximum force), plus a term pulling towards the centre. A
// plug-in may set the force directly instead, until it shuts down.
//
// Devices are reached through ForceFeedbackBackend (Linux evdev in
// evdev_force_feedback_backend(), a fake in tests). Forces are normalised:
// -1..1 is the device's full range; a positive force pulls towards negative
// positions (a wheel right of its target is pulled left).
//
// Thread: render thread only.

#include <memory>
#include <string>
#include <vector>

#include "config/project_settings.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

struct ForceFeedbackDeviceInfo {
    std::string name;
    Uuid id;
};

// One opened wheel with a running constant-force effect.
class ForceFeedbackDevice {
public:
    virtual ~ForceFeedbackDevice() = default;
    // The X axis as 0..65535; false when the device cannot be read.
    virtual bool readPosition(i32* x) = 0;
    // The constant force, -10000..10000; false when the device refused it.
    virtual bool setMagnitude(i32 magnitude) = 0;
};

class ForceFeedbackBackend {
public:
    virtual ~ForceFeedbackBackend() = default;
    virtual std::vector<ForceFeedbackDeviceInfo> listDevices() = 0;
    // The device with a constant force of 0 started; null on failure.
    virtual std::unique_ptr<ForceFeedbackDevice> open(const Uuid& id) = 0;
};

// Force-feedback driving devices of Linux evdev (FF_CONSTANT with an X axis).
std::unique_ptr<ForceFeedbackBackend> evdev_force_feedback_backend();

// The force for a wheel at raw position x (0..65535) and a target angle.
r32 force_feedback_control(const Config::ForceFeedbackSettings& settings, i32 x, r32 targetAngle);
// -10000..10000 from a force (clamped to -1..1 first).
i32 force_feedback_magnitude(r32 force);

class ForceFeedback {
public:
    // Empty unless enabled and the device named by device_uuid is attached and opens.
    static ForceFeedback create(ForceFeedbackBackend& backend, const Config::ForceFeedbackSettings& settings);

    ForceFeedback() = default;
    bool isEmpty() const { return device_ == nullptr; }

    // Once per frame. A wheel that cannot be read gets no force (not the last one).
    void update(const Config::ForceFeedbackSettings& settings);
    void setTargetAngle(r32 angle);
    // From now on the force is the plug-in's.
    void setPluginForce(r32 force);
    // The plug-in that set the force shuts down: its force ends at once and
    // the angle-driven force applies again.
    void releasePluginForce();

    // The "Force Feedback" tree of the project settings panel: the held
    // device's name, id and tuning (or the plug-in's force and its reset),
    // "Close"; without a device, "Select Device" over the attached ones.
    void drawGui(ForceFeedbackBackend& backend, Config::ForceFeedbackSettings* settings);

    bool pluginForceActive() const { return pluginForceActive_; }
    r32 pluginForce() const { return pluginForce_; }
    const std::string& deviceName() const { return name_; }

private:
    std::unique_ptr<ForceFeedbackDevice> device_;
    std::string name_;
    Uuid id_;
    r32 targetAngle_ = 0.0f;
    bool pluginForceActive_ = false;
    r32 pluginForce_ = 0.0f;
};

} // namespace Kavo
