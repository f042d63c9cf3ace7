#pragma once
// Kavo::PluginCapture: one video capture of an entity as the capture
// functions of plug-ins steer it (run state, texture size, camera serial and
// clock). The engine implements it over the entity's captures; tests use
// fakes. Render thread.

#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo {

class PluginCapture {
public:
    virtual ~PluginCapture() = default;
    // The capture's own run state: 0 none, 1 stopped, 2 running, 3 paused;
    // false when the capture keeps none.
    virtual bool captureState(i32* state) = 0;
    // Starts or stops the capture at once; false when it keeps no run state.
    virtual bool setRunning(bool running) = 0;
    // Size of the capture's current texture; false without a valid one.
    virtual bool textureSize(i32* width, i32* height) = 0;
    // The camera serial text of an IDS or GigE Vision capture; false for other kinds.
    virtual bool serialText(std::string* /*out*/) { return false; }
    // Nanoseconds on the capture's drop-detector clock: now, and at the last frame.
    virtual bool currentTimestampNs(u64* /*ns*/) { return false; }
    virtual bool lastFrameTimestampNs(u64* /*ns*/) { return false; }
    // The capture's frame statistics: frame rate, the reading GigE Vision and
    // IDS cameras report (-1 for other kinds) and the time of the last changed
    // picture (ns); false while they are not valid.
    virtual bool frameStatistics(r32* /*fps*/, r32* /*deviceReading*/, u64* /*lastChangeNs*/) { return false; }
    // Hands a brightness target to the capture (kinds without one ignore it).
    virtual void setBrightnessTarget(i32 /*value*/) {}
    // The metadata of the last picture the capture's image transfer uploaded
    // for the capture's own stream: the user-data bytes and the 64-bit value
    // (receive time, ns); false without a transfer or without metadata.
    virtual bool lastUploadedMetadata(std::vector<u8>* /*bytes*/, u64* /*value*/) { return false; }
};

} // namespace Kavo
