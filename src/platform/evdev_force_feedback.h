#pragma once
// Force-feedback wheels through Linux evdev: the event devices that can play
// a constant force (FF_CONSTANT) and report an X axis, and one opened device
// that reads its X axis and plays one constant-force effect.
//
// Identity: 16 bytes made of the device's input id (bus, vendor, product,
// version, 2 bytes each, little-endian) and a 64-bit FNV-1a hash of its
// unique id text (or, when it has none, of its physical path), so a wheel
// keeps its identity across reconnects and reboots.
//
// Thread: one owner at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kavo::platform {

struct EvdevDeviceInfo {
    std::string path; // "/dev/input/eventN"
    std::string name;
    std::array<std::uint8_t, 16> id{};
};

// Every readable event device with FF_CONSTANT and ABS_X, in path order.
std::vector<EvdevDeviceInfo> evdev_list_force_feedback_devices();

class EvdevForceFeedback {
public:
    // Opens the device read-write, turns auto-centring off, sets full gain
    // and uploads a constant force of 0 that plays until stopped; null on any failure.
    static std::unique_ptr<EvdevForceFeedback> open(const std::string& path);
    ~EvdevForceFeedback(); // stops and removes the effect, closes the device
    EvdevForceFeedback(const EvdevForceFeedback&) = delete;
    EvdevForceFeedback& operator=(const EvdevForceFeedback&) = delete;

    // The X axis value and its range; false when the device is gone.
    bool readAxisX(std::int32_t* value, std::int32_t* minimum, std::int32_t* maximum);
    // level -32767..32767; a positive level pulls towards the left (negative
    // X), as the effect's direction 0x4000 says.
    bool setConstantForce(std::int16_t level);

private:
    EvdevForceFeedback(int fd, int effectId) : fd_(fd), effectId_(effectId) {}
    int fd_;
    int effectId_;
};

} // namespace Kavo::platform
