/*
 * Turns stream settings into a range-checked parameter record, finds which fields differ between
 * two records, and sends flagged fields to the camera. IdsWantedParameters holds the record that
 * threads share, and IdsCameraControl::updateParameters does the sending, handing white balance to
 * applyWbMode and trigger and rate to applyTriggerMode. Data also flows back: with automatic
 * exposure or gain on, the camera's current value is written into the wanted record. The change
 * flags are a starting point, as updateParameters raises more where one setting depends on
 * another.
 */
#include "modules/video_capture/ids_parameters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "services/camera_sdk/camera_sdk_errors.h"
#include "utils/log.h"

namespace Kavo {

namespace {

constexpr i32 kIdsAutoExposure = 0x8802;
constexpr i32 kIdsAutoGain = 0x8800;
constexpr i32 kIdsAutoWhiteBalance = 0x8804;
constexpr i32 kIdsAutoReference = 0x8000;
constexpr i32 kIdsAutoSpeed = 0x8006;
constexpr i32 kIdsAutoHysteresis = 0x8012;
// Given in place of a gain, this makes is_SetHardwareGain return the current gain. The number
// equals kIdsAutoReference and kIdsFlashPwm, but those go to other runtime calls.
constexpr i32 kIdsQueryGain = 0x8000;
constexpr i32 kIdsGainUnchanged = -1;
constexpr i32 kIdsQueryTriggerDelay = 0x8001;
constexpr i32 kIdsTriggerHardware = 0x1002;
constexpr i32 kIdsTriggerOff = 0x1008;
constexpr i32 kIdsFlashPwm = 0x8000;
// Status of is_CaptureVideo that applyTriggerMode accepts as success.
constexpr i32 kIdsCaptureRunning = 140;

// The runtime takes a pointer to the value; value is this function's own copy, so the caller's
// record cannot be altered through it. A failure is logged and the caller carries on.
void ids_set_auto(IdsInterface* table, IdsHandle handle, i32 parameter, r64 value, const char* failure) {
    if (table->is_SetAutoParameter(handle, parameter, &value, nullptr) != 0) {
        log_warning(__FILE__, "updateParameters", __LINE__, "%s", failure);
    }
}

} // namespace

// The row index is IdsParameters::triggerMode, which the settings store as a number, so reordering
// rows changes what saved settings mean. Master and Slave both wait for the hardware trigger;
// Master also puts out the PWM signal.
const IdsTriggerMode ids_trigger_modes[ids_trigger_mode_count] = {
    {"Normal", 0, kIdsTriggerOff},
    {"Master", kIdsFlashPwm, kIdsTriggerHardware},
    {"Slave", 0, kIdsTriggerHardware},
};

// Indexed by wbMode, with the same need for a stable order. A 0 in automaticKind or colorModel
// makes applyWbMode skip that call, and the automatic rows leave the color temperature alone.
const IdsWhiteBalanceMode ids_white_balance_modes[ids_white_balance_mode_count] = {
    {"Auto (Kelvin)", true, 2, 0, false},   {"Auto (Grayworld)", true, 1, 0, false},
    {"sRGB D50", false, 0, 1, true},        {"sRGB D65", false, 0, 2, true},
    {"CIE RGB E", false, 0, 4, true},       {"ECI RGB D50", false, 0, 8, true},
    {"AdobeRGB D65", false, 0, 16, true},
};

// Exact comparison, without the 0.001 tolerance of compare_ids_parameters. storeIfUnchanged relies
// on it to notice edits, so a new field must be added here or a concurrent change to it could be
// overwritten.
bool IdsParameters::operator==(const IdsParameters& o) const {
    return autoExposure == o.autoExposure && exposureMs == o.exposureMs && autoGain == o.autoGain && gain == o.gain &&
           brightnessReference == o.brightnessReference && autoSpeed == o.autoSpeed &&
           autoHysteresis == o.autoHysteresis && gamma == o.gamma && wbMode == o.wbMode &&
           wbTemperature == o.wbTemperature && captureRate == o.captureRate && triggerMode == o.triggerMode &&
           regionWidth == o.regionWidth && regionHeight == o.regionHeight && regionX == o.regionX &&
           regionY == o.regionY;
}

// The flags are listed by hand; a new one has to join the chain, or a full apply would pass over
// it.
IdsParameterChanges IdsParameterChanges::all() {
    IdsParameterChanges c;
    c.autoExposure = c.exposure = c.autoGain = c.gain = c.brightnessReference = c.autoSpeed = c.autoHysteresis =
        c.gamma = c.wbMode = c.wbTemperature = c.captureRate = c.triggerMode = c.region = true;
    return c;
}

IdsParameterChanges compare_ids_parameters(const IdsParameters& next, const IdsParameters& applied) {
    IdsParameterChanges c;
    c.autoExposure = next.autoExposure != applied.autoExposure;
    // Written as "not less than" so that a NaN on either side counts as changed. 10.0 against
    // 10.0005 is unchanged, 10.0 against 10.01 is changed.
    c.exposure = !(std::fabs(static_cast<r64>(next.exposureMs) - static_cast<r64>(applied.exposureMs)) < 0.001);
    c.autoGain = next.autoGain != applied.autoGain;
    c.gain = next.gain != applied.gain;
    c.brightnessReference = next.brightnessReference != applied.brightnessReference;
    c.autoSpeed = next.autoSpeed != applied.autoSpeed;
    c.autoHysteresis = next.autoHysteresis != applied.autoHysteresis;
    c.gamma = next.gamma != applied.gamma;
    c.wbMode = next.wbMode != applied.wbMode;
    c.wbTemperature = next.wbTemperature != applied.wbTemperature;
    c.captureRate = !(std::fabs(next.captureRate - applied.captureRate) < 0.001);
    c.triggerMode = next.triggerMode != applied.triggerMode;
    // One flag for four fields, because the camera takes the rectangle as a whole.
    c.region = next.regionWidth != applied.regionWidth || next.regionHeight != applied.regionHeight ||
               next.regionX != applied.regionX || next.regionY != applied.regionY;
    return c;
}

bool ids_gamma_from_transfer(r32 gamma, i32* out) {
    // The product in single precision, as the stream stores gamma: 1.8 gives 180.
    const r32 scaled = gamma * 100.0f;
    // Converting a float outside the i32 range is undefined, so it is refused first. The upper
    // bound is 2^31, which a float holds exactly, unlike the largest i32. On false, out is left
    // untouched.
    if (!std::isfinite(scaled) || scaled >= 2147483648.0f || scaled < -2147483648.0f) {
        return false;
    }
    *out = static_cast<i32>(scaled);
    return true;
}

IdsParameters ids_parameters_from_settings(const Config::PanoramaVideoStreamCaptureVideoIds& ids,
                                           const Config::PanoramaVideoStreamVideo& video) {
    IdsParameters p;
    p.autoExposure = ids.use_auto_exposure;
    p.exposureMs = ids.exposure_time;
    p.autoGain = ids.use_auto_gain;
    p.gain = ids.gain;
    p.brightnessReference = ids.brightness_reference;
    p.autoSpeed = ids.auto_speed;
    p.autoHysteresis = ids.auto_hysteresis;
    // The failed conversion wrote nothing, so the fallback 100 (gamma 1.0) is set by hand.
    if (!ids_gamma_from_transfer(video.image_transfer.gamma, &p.gamma)) {
        KAVO_LOG_WARN("Gamma %f out of range, using 1.0", static_cast<r64>(video.image_transfer.gamma));
        p.gamma = 100;
    }
    p.wbMode = ids.wb_mode;
    // The mode is used as a table index later, so anything outside 0 to 6 is replaced here.
    if (p.wbMode < 0 || p.wbMode >= ids_white_balance_mode_count) {
        KAVO_LOG_WARN("White balance mode out of range reseting to 0");
        p.wbMode = 0;
    }
    p.wbTemperature = ids.wb_temp;
    p.captureRate = ids.capture_rate;
    p.triggerMode = ids.trigger_mode;
    if (p.triggerMode < 0 || p.triggerMode >= ids_trigger_mode_count) {
        KAVO_LOG_WARN("Trigger mode %d out of range reseting to 0", p.triggerMode);
        p.triggerMode = 0;
    }
    // A region size or offset below 1 counts as not set. With aoi_width 0 and a video width of
    // 1920, the region is 1920 wide; an offset of 0 takes the capture's own offset.
    p.regionWidth = ids.aoi_width < 1 ? video.width : ids.aoi_width;
    p.regionHeight = ids.aoi_height < 1 ? video.height : ids.aoi_height;
    p.regionX = ids.aoi_offset_x < 1 ? ids.offset_x : ids.aoi_offset_x;
    p.regionY = ids.aoi_offset_y < 1 ? ids.offset_y : ids.aoi_offset_y;
    return p;
}

void ids_parameters_to_settings(const IdsParameters& p, Config::PanoramaVideoStreamCaptureVideoIds* ids) {
    ids->exposure_time = p.exposureMs;
    ids->use_auto_exposure = p.autoExposure;
    ids->wb_mode = p.wbMode;
    ids->brightness_reference = p.brightnessReference;
    ids->gain = p.gain;
    ids->use_auto_gain = p.autoGain;
    ids->auto_speed = p.autoSpeed;
    ids->auto_hysteresis = p.autoHysteresis;
    ids->wb_temp = p.wbTemperature;
    // A double beyond the r32 range cannot be converted with a defined result. Such a rate, or one
    // that is not finite, leaves the stored capture_rate as it was.
    if (std::isfinite(p.captureRate) && std::fabs(p.captureRate) <= std::numeric_limits<r32>::max()) {
        ids->capture_rate = static_cast<r32>(p.captureRate);
    }
    ids->trigger_mode = p.triggerMode;
}

// --- The wanted record ------------------------------------------------------------------

void IdsWantedParameters::lock() const {
    // Spins with pauses that double from 1 to 64 between attempts, to ease contention on the flag.
    // The lock is not recursive: a thread that takes it twice spins forever, so the code under it
    // only copies or compares the record.
    u32 backoff = 1;
    while (flag_.exchange(1, std::memory_order_acquire) != 0) {
        for (u32 i = 0; i < backoff; ++i) {
            __builtin_ia32_pause();
        }
        backoff = std::min<u32>(backoff * 2, 64);
    }
}

// The release store pairs with the acquire exchange in lock, so the next holder sees the finished
// record.
void IdsWantedParameters::unlock() const {
    flag_.store(0, std::memory_order_release);
}

// Returns a copy made under the lock, so a reader does not get half of one edit and half of
// another.
IdsParameters IdsWantedParameters::load() const {
    lock();
    IdsParameters copy = params_;
    unlock();
    return copy;
}

// Replaces the record unconditionally. An update running on another thread then finds its seen
// copy outdated and starts over.
void IdsWantedParameters::store(const IdsParameters& params) {
    lock();
    params_ = params;
    unlock();
}

// The compare and the write share one lock. If gain goes from 10 to 20 after update loaded the
// record, this returns false, and the retry applies its change on top of the 20. A record changed
// and changed back passes, which is fine because next was built from equal values.
bool IdsWantedParameters::storeIfUnchanged(const IdsParameters& seen, const IdsParameters& next) {
    lock();
    const bool unchanged = params_ == seen;
    if (unchanged) {
        params_ = next;
    }
    unlock();
    return unchanged;
}

// --- Applying to the camera -----------------------------------------------------------

void IdsCameraControl::updateParameters(IdsParameterChanges changes, IdsParameters params,
                                        const Config::PanoramaVideoStreamCaptureVideoIds& settings, r32 rateFactor) {
    // changes and params are copies, so flags raised below stay inside this call. The automatic
    // switches are sent before the values that depend on them.
    if (table == nullptr || handle == 0) {
        return;
    }
    // Switching to automatic sends its three tuning values again. Switching to manual sends the
    // exposure even if its number did not change, because the camera still holds whatever the
    // automatic control last chose.
    if (changes.autoExposure) {
        if (params.autoExposure) {
            changes.brightnessReference = changes.autoSpeed = changes.autoHysteresis = true;
        } else {
            changes.exposure = true;
        }
        ids_set_auto(table, handle, kIdsAutoExposure, params.autoExposure ? 1.0 : 0.0, "Failed to set auto exposure");
    }
    if (!params.autoExposure && changes.exposure) {
        r64 exposure = params.exposureMs;
        const i32 status = table->is_Exposure(handle, 12, &exposure, sizeof(exposure));
        if (status != 0) {
            KAVO_LOG_WARN("Failed to set exposure %s", ids_error_text(status).c_str());
        }
    }
    // Runs on each call while auto exposure is on, whatever the flags say, so the wanted record
    // follows the camera.
    if (params.autoExposure) {
        r64 exposure = 0.0;
        const i32 status = table->is_Exposure(handle, 7, &exposure, sizeof(exposure));
        if (status != 0) {
            KAVO_LOG_WARN("Failed to get exposure %s", ids_error_text(status).c_str());
        } else if (wanted != nullptr && std::isfinite(exposure)) {
            // Only the exposure is touched, so edits another thread makes to other fields survive.
            // NaN is kept out because it never equals itself, and the compare in storeIfUnchanged
            // would then fail on each retry.
            wanted->update([&](IdsParameters& p) { p.exposureMs = static_cast<r32>(exposure); });
        }
    }
    // Same rule as for exposure: on resends the tuning values, off resends the manual gain.
    if (changes.autoGain) {
        if (params.autoGain) {
            changes.brightnessReference = changes.autoSpeed = changes.autoHysteresis = true;
        } else {
            changes.gain = true;
        }
        ids_set_auto(table, handle, kIdsAutoGain, params.autoGain ? 1.0 : 0.0, "Failed to set auto gain");
    }
    if (!params.autoGain && changes.gain) {
        // Only the master gain is set; the three color gains keep their values.
        if (table->is_SetHardwareGain(handle, params.gain, kIdsGainUnchanged, kIdsGainUnchanged, kIdsGainUnchanged) !=
            0) {
            KAVO_LOG_WARN("Failed to set gain");
        }
    }
    if (params.autoGain) {
        // In query mode the return value is the gain itself, not a status.
        const i32 gain =
            table->is_SetHardwareGain(handle, kIdsQueryGain, kIdsGainUnchanged, kIdsGainUnchanged, kIdsGainUnchanged);
        if (wanted != nullptr) {
            wanted->update([&](IdsParameters& p) { p.gain = gain; });
        }
    }
    // Both automatic controls share these three values, so either one being on is enough. With
    // both off, changes to them are not sent; the blocks above raise the flags when a control is
    // switched on later.
    if (params.autoExposure || params.autoGain) {
        if (changes.brightnessReference) {
            ids_set_auto(table, handle, kIdsAutoReference, params.brightnessReference, "Failed to set auto reference");
        }
        if (changes.autoSpeed) {
            ids_set_auto(table, handle, kIdsAutoSpeed, params.autoSpeed, "Failed to set auto speed");
        }
        if (changes.autoHysteresis) {
            ids_set_auto(table, handle, kIdsAutoHysteresis, params.autoHysteresis, "Failed to set auto hysteresis");
        }
    }
    // A raw stream gets no gamma call, whatever the flag says.
    if (changes.gamma && !settings.raw) {
        i32 gamma = params.gamma;
        if (table->is_Gamma(handle, 1, &gamma, sizeof(gamma)) != 0) {
            KAVO_LOG_WARN("Failed to set gamma");
        }
    }
    // Called without a condition because applyWbMode tests its own flags. applyTriggerMode tests
    // none, so the condition for it stands here.
    applyWbMode(changes, params, settings);
    // A new rate alone also goes through the trigger code, since the PWM signal, the timeout and
    // the frame rate are set there according to the mode.
    if (changes.triggerMode || changes.captureRate) {
        applyTriggerMode(params, settings, rateFactor);
    }
    if (changes.region) {
        // The order is x, y, width, height. The same rectangle serves automatic brightness and
        // automatic white balance, and the second is tried even if the first fails.
        i32 rect[4] = {params.regionX, params.regionY, params.regionWidth, params.regionHeight};
        i32 status = table->is_AOI(handle, 48, rect, sizeof(rect));
        if (status != 0) {
            KAVO_LOG_WARN("Failed to set camera auto brightness region: %s", ids_error_text(status).c_str());
        }
        status = table->is_AOI(handle, 50, rect, sizeof(rect));
        if (status != 0) {
            KAVO_LOG_WARN("Failed to set camera auto whitebalance region: %s", ids_error_text(status).c_str());
        }
    }
}

void IdsCameraControl::applyWbMode(const IdsParameterChanges& changes, IdsParameters params,
                                   const Config::PanoramaVideoStreamCaptureVideoIds& settings) {
    if (table == nullptr || handle == 0) {
        return;
    }
    // Repeats the check of ids_parameters_from_settings, because a record can also arrive by other
    // ways and the mode indexes the table. params is a copy, so the reset is not seen outside.
    if (params.wbMode < 0 || params.wbMode >= ids_white_balance_mode_count) {
        KAVO_LOG_WARN("White balance mode out of range reseting to 0");
        params.wbMode = 0;
    }
    const IdsWhiteBalanceMode& row = ids_white_balance_modes[params.wbMode];
    if (changes.wbMode) {
        // Raw streams have automatic white balance switched off even in an automatic mode.
        r64 automatic = row.automatic && !settings.raw ? 1.0 : 0.0;
        if (table->is_SetAutoParameter(handle, kIdsAutoWhiteBalance, &automatic, nullptr) != 0) {
            KAVO_LOG_WARN("Failed to set awb mode state");
        }
        if (row.automaticKind != 0) {
            i32 kind = row.automaticKind;
            if (table->is_AutoParameter(handle, 3, &kind, sizeof(kind)) != 0) {
                KAVO_LOG_WARN("Failed to set awb mode");
            }
        }
        if (row.colorModel != 0) {
            i32 model = row.colorModel;
            if (table->is_ColorTemperature(handle, 1, &model, sizeof(model)) != 0) {
                KAVO_LOG_WARN("Failed to set wb color mode");
            }
            // The limits are queried after the color model is set, so they are read with the new
            // model in place.
            u32 minimum = 0;
            if (table->is_ColorTemperature(handle, 5, &minimum, sizeof(minimum)) != 0) {
                KAVO_LOG_WARN("Failed to get min color temp");
            } else if (wbTemperatureMin != nullptr) {
                // Capped before the cast so that a large unsigned limit does not turn negative:
                // 0x80000000 is stored as 2147483647.
                wbTemperatureMin->store(static_cast<i32>(std::min<u32>(minimum, 0x7fffffffu)));
            }
            u32 maximum = 0;
            if (table->is_ColorTemperature(handle, 6, &maximum, sizeof(maximum)) != 0) {
                KAVO_LOG_WARN("Failed to get max color temp");
            } else if (wbTemperatureMax != nullptr) {
                wbTemperatureMax->store(static_cast<i32>(std::min<u32>(maximum, 0x7fffffffu)));
            }
            // Uses the stored limits, so after a failed query the earlier ones still apply. A
            // wanted 2000 with a minimum of 2500 becomes 2500.
            if (wbTemperatureMin != nullptr) {
                params.wbTemperature = std::max(params.wbTemperature, wbTemperatureMin->load());
            }
            if (wbTemperatureMax != nullptr) {
                params.wbTemperature = std::min(params.wbTemperature, wbTemperatureMax->load());
            }
        }
    }
    if (row.setsTemperature && changes.wbTemperature) {
        // Negative values become 0 before the unsigned cast; -5 would otherwise turn into
        // 4294967291.
        u32 temperature = static_cast<u32>(std::max(params.wbTemperature, 0));
        if (table->is_ColorTemperature(handle, 0, &temperature, sizeof(temperature)) != 0) {
            KAVO_LOG_WARN("Failed to set wb color temperature");
        }
    }
}

void IdsCameraControl::applyTriggerMode(const IdsParameters& params,
                                        const Config::PanoramaVideoStreamCaptureVideoIds& settings, r32 rateFactor) {
    if (table == nullptr || handle == 0) {
        return;
    }
    // Checked again because the value indexes ids_trigger_modes. Each step below logs its failure
    // and the next one still runs.
    i32 mode = params.triggerMode;
    if (mode < 0 || mode >= ids_trigger_mode_count) {
        KAVO_LOG_WARN("Trigger mode %d out of range reseting to 0", mode);
        mode = 0;
    }
    const IdsTriggerMode& row = ids_trigger_modes[mode];
    i32 flashMode = row.flashMode;
    if (table->is_IO(handle, 28, &flashMode, sizeof(flashMode)) != 0) {
        KAVO_LOG_WARN("Failed to set flash mode");
    }
    if (row.flashMode == kIdsFlashPwm) {
        // Frequency, then duty cycle: a rate factor of 0.5 and a capture rate of 60 give a 30 Hz
        // signal that is on half the time.
        r64 pwm[2] = {static_cast<r64>(rateFactor) * params.captureRate, 0.5};
        if (table->is_IO(handle, 26, pwm, sizeof(pwm)) != 0) {
            KAVO_LOG_WARN("Failed to set pwm parameters");
        }
    }
    if (table->is_SetExternalTrigger(handle, row.triggerValue) != 0) {
        KAVO_LOG_WARN("Failed to set trigger mode");
    }
    r64 newRate = 0.0;
    if (row.triggerValue == kIdsTriggerHardware) {
        // The query value makes the call return the current delay, which is then written back
        // unchanged.
        const i32 delay = table->is_SetTriggerDelay(handle, kIdsQueryTriggerDelay);
        if (table->is_SetTriggerDelay(handle, delay) != 0) {
            KAVO_LOG_WARN("Unable to set trigger delay");
        }
        i32 debounceMode = 8;
        if (table->is_TriggerDebounce(handle, 0, &debounceMode, sizeof(debounceMode)) != 0) {
            KAVO_LOG_WARN("Failed to set debounce mode");
        }
        i32 debounceDelay = 50;
        if (table->is_TriggerDebounce(handle, 1, &debounceDelay, sizeof(debounceDelay)) != 0) {
            KAVO_LOG_WARN("Failed to set debounce mode");
        }
        // Guards the division: with a rate of zero or below, or NaN, the runtime's timeout stays
        // as it is. A rate of 30 gives 600 / 30 = 20.
        if (settings.capture_rate > 0.0f) {
            // Rates so low that 600 / rate passes u32 wait as long as the runtime allows.
            const r64 timeout = 600.0 / static_cast<r64>(settings.capture_rate);
            table->is_SetTimeout(handle, 0, timeout >= 4294967295.0 ? 0xffffffffu : static_cast<u32>(timeout));
        }
        // Under a hardware trigger the pulses set the pace, so the camera's own rate goes to its
        // maximum: a minFrameTime of 0.01 gives 100. Without a known frame time the capture rate
        // is used. Without the trigger, the branch below asks for rateFactor times the capture
        // rate.
        const r64 fastest = minFrameTime > 0.0 ? 1.0 / minFrameTime : params.captureRate;
        if (table->is_SetFrameRate(handle, fastest, &newRate) != 0) {
            KAVO_LOG_WARN("Failed to set frame rate");
        }
    } else if (table->is_SetFrameRate(handle, static_cast<r64>(rateFactor) * params.captureRate, &newRate) != 0) {
        KAVO_LOG_WARN("Failed to set frame rate of camera");
    }
    // Comes last so that capture starts with trigger and rate already set. This function runs
    // again on later changes, when capture is usually active, so the already-running status is not
    // reported.
    const i32 status = table->is_CaptureVideo(handle, 0);
    if (status != 0 && status != kIdsCaptureRunning) {
        KAVO_LOG_WARN("Failed to start freerun mode %d, %s", status, ids_error_text(status).c_str());
    }
}

} // namespace Kavo
