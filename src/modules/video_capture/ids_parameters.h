#pragma once
// The camera parameters of an IDS capture: the wanted record the GUI and the
// stream settings edit, the comparison with the record last applied, the
// mapping to and from the stream's IDS settings, and the calls that apply a
// record's changes to an open camera (exposure, gain, automatic controls,
// gamma, white balance, trigger mode, frame rate, automatic-control region).
//
// Failed camera calls are logged as warnings and the next step goes on.
// IdsCameraControl runs on the capture thread; IdsWantedParameters is shared
// with the render thread.

#include <atomic>

#include "config/panorama_video_settings.h"
#include "services/camera_sdk/camera_sdk_tables.h"
#include "utils/types.h"

namespace Kavo {

struct IdsParameters {
    bool autoExposure = false;
    r32 exposureMs = 0.0f;
    bool autoGain = false;
    i32 gain = 0;
    i32 brightnessReference = 0;
    i32 autoSpeed = 0;
    i32 autoHysteresis = 0;
    i32 gamma = 0; // gamma x 100
    i32 wbMode = 0;
    i32 wbTemperature = 0;
    r64 captureRate = 0.0;
    i32 triggerMode = 0;
    i32 regionWidth = 0;
    i32 regionHeight = 0;
    i32 regionX = 0;
    i32 regionY = 0;

    bool operator==(const IdsParameters& other) const;
    bool operator!=(const IdsParameters& other) const { return !(*this == other); }
};

struct IdsParameterChanges {
    bool autoExposure = false;
    bool exposure = false;
    bool autoGain = false;
    bool gain = false;
    bool brightnessReference = false;
    bool autoSpeed = false;
    bool autoHysteresis = false;
    bool gamma = false;
    bool wbMode = false;
    bool wbTemperature = false;
    bool captureRate = false;
    bool triggerMode = false;
    bool region = false;

    static IdsParameterChanges all();
};

// Exposure and capture rate count as changed from a difference of 0.001.
IdsParameterChanges compare_ids_parameters(const IdsParameters& next, const IdsParameters& applied);

struct IdsTriggerMode {
    const char* name;
    i32 flashMode;
    i32 triggerValue;
};
struct IdsWhiteBalanceMode {
    const char* name;
    bool automatic;
    i32 automaticKind;
    i32 colorModel;
    bool setsTemperature;
};
constexpr i32 ids_trigger_mode_count = 3;
constexpr i32 ids_white_balance_mode_count = 7;
extern const IdsTriggerMode ids_trigger_modes[ids_trigger_mode_count];
extern const IdsWhiteBalanceMode ids_white_balance_modes[ids_white_balance_mode_count];

// The record for a stream's IDS settings (video: its size and gamma). Values
// the tables cannot hold are refused with a logged warning (white balance
// mode and trigger mode become 0, an unusable gamma 100).
IdsParameters ids_parameters_from_settings(const Config::PanoramaVideoStreamCaptureVideoIds& ids,
                                           const Config::PanoramaVideoStreamVideo& video);
// Writes the record back into the IDS settings (not the region, not gamma).
void ids_parameters_to_settings(const IdsParameters& params, Config::PanoramaVideoStreamCaptureVideoIds* ids);
// gamma x 100 as the record holds it; false for a value that is not finite or
// out of range.
bool ids_gamma_from_transfer(r32 gamma, i32* out);

// The wanted record behind a spin lock; write-backs of values read from the
// camera are compare-and-swap updates over the whole record.
class IdsWantedParameters {
public:
    IdsParameters load() const;
    void store(const IdsParameters& params);
    // Applies change to a copy and stores it when the record did not change
    // meanwhile; otherwise starts over.
    template <typename Change>
    void update(Change change) {
        while (true) {
            const IdsParameters seen = load();
            IdsParameters next = seen;
            change(next);
            if (storeIfUnchanged(seen, next)) {
                return;
            }
        }
    }

private:
    void lock() const;
    void unlock() const;
    bool storeIfUnchanged(const IdsParameters& seen, const IdsParameters& next);

    mutable std::atomic<u32> flag_{0};
    IdsParameters params_;
};

// Applies parameters to one open camera.
struct IdsCameraControl {
    IdsInterface* table = nullptr;
    IdsHandle handle = 0;
    IdsWantedParameters* wanted = nullptr; // receives values read back (auto exposure, auto gain)
    std::atomic<i32>* wbTemperatureMin = nullptr;
    std::atomic<i32>* wbTemperatureMax = nullptr;
    r64 minFrameTime = 0.0; // seconds

    // Applies what changes flags (it may add flags of its own); rateFactor in
    // (0, 1] multiplies the capture rate.
    void updateParameters(IdsParameterChanges changes, IdsParameters params,
                          const Config::PanoramaVideoStreamCaptureVideoIds& settings, r32 rateFactor);
    void applyWbMode(const IdsParameterChanges& changes, IdsParameters params,
                     const Config::PanoramaVideoStreamCaptureVideoIds& settings);
    void applyTriggerMode(const IdsParameters& params, const Config::PanoramaVideoStreamCaptureVideoIds& settings,
                          r32 rateFactor);
};

} // namespace Kavo
