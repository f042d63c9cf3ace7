// The device capture's stream panel: device, resolution, rate and pixel
// format from what the device offers; settings that do not fit are corrected
// here every frame, and each change asks update for a rebuild. No state of its
// own: every selection is derived from the settings each frame.
#include <imgui.h>

#include <cstdio>
#include <string>

#include "gui/imgui_user.h"
#include "modules/video_capture/video_capture_dshow_impl.h"
#include "services/capture_devices/dshow_device_list.h"
#include "math/color.h"

namespace Kavo {

namespace {

constexpr ImGuiSliderFlags kDshowAlwaysClamp = 16;

// The range with the largest default rate (the first on ties); null when
// there is none or every default is 0.
const DshowFrameRateRange* dshow_default_rate(const DshowPixelFormat& format) {
    const DshowFrameRateRange* best = nullptr;
    for (const DshowFrameRateRange& range : format.rates) {
        // With default rates 0, 30, 60 and 60 this ends on the third range: 0 is passed over, 60
        // beats 30, and the second 60 is not greater than the first.
        if (range.default_fps > 0.0f && (best == nullptr || range.default_fps > best->default_fps)) {
            best = &range;
        }
    }
    return best;
}

// Copies the rate and both intervals from one range, so the panel can find that range again by its
// interval pair. Without a default range all three become 0. It does not raise recreate; the
// callers do that themselves.
void dshow_apply_default_rate(const DshowPixelFormat& format, Config::PanoramaVideoStreamCaptureVideoDshow* s) {
    const DshowFrameRateRange* range = dshow_default_rate(format);
    s->capture_rate = range != nullptr ? range->default_fps : 0.0f;
    s->min_interval = range != nullptr ? range->min_interval : 0;
    s->max_interval = range != nullptr ? range->max_interval : 0;
}

// The text goes through "%s", so a percent sign in it is printed and not read as a conversion.
void dshow_grey_text(const char* text) {
    ImGui::TextColored(im(color_grey()), "%s", text);
}

// Owns the labels of one combo box and hands them out by index through get. The object must stay
// alive and unchanged while the combo is drawn, because get returns pointers into texts.
struct DshowComboItems {
    std::vector<std::string> texts;
    static bool get(void* data, int index, const char** text) {
        const auto* items = static_cast<const DshowComboItems*>(data);
        if (index < 0 || static_cast<size_t>(index) >= items->texts.size()) {
            return false;
        }
        *text = items->texts[static_cast<size_t>(index)].c_str();
        return true;
    }
    // Passes itself as the callback's data. The panel reads a true result as a new choice, with
    // its index in current.
    bool combo(const char* label, int* current) {
        return KavoCombo(label, current, &DshowComboItems::get, this, static_cast<int>(texts.size()));
    }
};

// The format must hold two double conversions to match a and b. Text beyond 127 characters is cut
// by snprintf.
std::string dshow_format_text(const char* format, double a, double b) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

} // namespace

void VideoCaptureDshow::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    auto& s = stream->typeData.video.capture.implData.dshow;
    auto& video = stream->typeData.video;
    // One local list serves the whole call, so an index found below still fits the names drawn
    // later. Without a device list object it is empty, which leads to the grey text.
    const std::vector<DshowDeviceInfo> devices =
        m.devices != nullptr ? m.devices->getDevices() : std::vector<DshowDeviceInfo>();

    // 1. Device.
    if (devices.empty()) {
        dshow_grey_text("No capture devices found");
    } else {
        int selected = -1;
        for (size_t i = 0; i < devices.size(); ++i) {
            // A stored path decides alone; names are compared only while the path is empty. Two
            // devices of the same name are thus told apart once a path is stored.
            if (!s.device_path.empty() ? devices[i].path == s.device_path : devices[i].name == s.device_name) {
                selected = static_cast<int>(i);
                break;
            }
        }
        // With path and name both empty, a device without a name would match above. This flag
        // keeps such a match from counting as a stored choice.
        const bool stored = !s.device_path.empty() || !s.device_name.empty();
        if (selected >= 0 && stored) {
            // the stored device is listed
        } else if (selected < 0 && dshow_is_waiting(m, s)) {
            // kept for update to find when it returns
        } else {
            // Reached when nothing is stored, or when the stored device is not listed and is not
            // being waited for. Path and name are rewritten together so that the next frame finds
            // the device.
            selected = 0;
            s.device_path = devices[0].path;
            s.device_name = devices[0].name;
            m.recreate = true;
        }
        DshowComboItems names;
        for (const DshowDeviceInfo& device : devices) {
            names.texts.push_back(device.name);
        }
        // While a missing device is awaited, selected is still -1, so it is checked before it is
        // used as an index.
        if (names.combo("Device Name", &selected) && selected >= 0) {
            m.recreate = true;
            s.device_path = devices[static_cast<size_t>(selected)].path;
            s.device_name = devices[static_cast<size_t>(selected)].name;
            // A size of 0 x 0 counts as unset in the resolution step below, which then replaces it
            // with the last size on offer.
            video.width = 0;
            video.height = 0;
        }
    }

    // 2. Rescans.
    if (ImGui::Button("Rescan Devices") && m.devices != nullptr) {
        m.devices->requestScan(false);
    }
    ImGui::SameLine();
    if (ImGui::Button("Rescan And Show All Devices") && m.devices != nullptr) {
        m.devices->requestScan(true);
    }
    KavoTooltip("It is recommended to not use Direct Show for e.g. NDI and Decklink");

    // 3. What the device offers.
    if (m.graph != nullptr) {
        // This and the references taken from it below point into the graph. They stay valid
        // because a change here only raises recreate; replacing the graph during this call would
        // leave them dangling.
        const std::vector<DshowResolution>& resolutions = m.graph->resolutions;
        if (resolutions.empty()) {
            dshow_grey_text("No supported resolution found");
            dshow_grey_text("No supported pixel format found");
        } else {
            int res = -1;
            for (size_t i = 0; i < resolutions.size(); ++i) {
                if (resolutions[i].width == video.width && resolutions[i].height == video.height) {
                    res = static_cast<int>(i);
                    break;
                }
            }
            // A match on an entry with a zero side is treated as no match. With 640 x 480 and 1920
            // x 1080 on offer and 1280 x 720 stored, res becomes 1 and the stream is set to 1920 x
            // 1080.
            if (res < 0 || resolutions[static_cast<size_t>(res)].width == 0 ||
                resolutions[static_cast<size_t>(res)].height == 0) {
                m.recreate = true;
                res = static_cast<int>(resolutions.size()) - 1;
                video.width = resolutions.back().width;
                video.height = resolutions.back().height;
            }
            DshowComboItems sizes;
            for (const DshowResolution& r : resolutions) {
                sizes.texts.push_back(std::to_string(r.width) + " x " + std::to_string(r.height));
            }
            if (sizes.combo("Resolution", &res) && res >= 0) {
                m.recreate = true;
                video.width = resolutions[static_cast<size_t>(res)].width;
                video.height = resolutions[static_cast<size_t>(res)].height;
            }
            // Read after the combo, so the stored pixel format is checked against a newly picked
            // resolution in the same frame.
            const std::vector<DshowPixelFormat>& formats = resolutions[static_cast<size_t>(res)].formats;
            if (formats.empty()) {
                dshow_grey_text("No supported pixel format found");
            } else {
                DshowGuid storedSubtype;
                // When the settings do not form a GUID the search is skipped, fmt stays -1 and the
                // first format is taken.
                const bool formed = dshow_guid_from_settings(s.pixel_format, &storedSubtype);
                int fmt = -1;
                for (size_t i = 0; formed && i < formats.size(); ++i) {
                    if (formats[i].subtype == storedSubtype) {
                        fmt = static_cast<int>(i);
                        break;
                    }
                }
                if (fmt < 0) {
                    m.recreate = true;
                    fmt = 0;
                    dshow_guid_to_settings(formats[0].subtype, &s.pixel_format);
                    dshow_apply_default_rate(formats[0], &s);
                    // Kept in step with the settings, because the H264 test below reads this copy.
                    storedSubtype = formats[0].subtype;
                }
                const DshowPixelFormat& format = formats[static_cast<size_t>(fmt)];

                // 4. Rate.
                const bool h264 = storedSubtype == dshow_fourcc_subtype(dshow_fourcc('H', '2', '6', '4'));
                // Two zero intervals mean that no range is stored yet. H264 is exempt from this
                // step, but if the format lists ranges, the lookup below still needs a matching
                // pair.
                if (s.min_interval == 0 && s.max_interval == 0 && !h264) {
                    m.recreate = true;
                    dshow_apply_default_rate(format, &s);
                }
                if (!format.rates.empty()) {
                    int rate = -1;
                    for (size_t i = 0; i < format.rates.size(); ++i) {
                        // A range is recognised by its interval pair and not by capture_rate,
                        // which the slider can move anywhere inside the range.
                        if (format.rates[i].min_interval == s.min_interval &&
                            format.rates[i].max_interval == s.max_interval) {
                            rate = static_cast<int>(i);
                            break;
                        }
                    }
                    if (rate < 0) {
                        m.recreate = true;
                        dshow_apply_default_rate(format, &s);
                        rate = 0;
                    }
                    DshowComboItems rates;
                    for (const DshowFrameRateRange& r : format.rates) {
                        rates.texts.push_back(dshow_format_text("%f - %f", r.min_fps, r.max_fps));
                    }
                    if (rates.combo("Capture Rate", &rate) && rate >= 0) {
                        const DshowFrameRateRange& picked = format.rates[static_cast<size_t>(rate)];
                        m.recreate = true;
                        s.capture_rate = picked.default_fps;
                        s.min_interval = picked.min_interval;
                        s.max_interval = picked.max_interval;
                    }
                    // Equal intervals leave a single fixed rate, so there is nothing to slide.
                    if (s.max_interval != s.min_interval) {
                        const DshowFrameRateRange& range = format.rates[static_cast<size_t>(rate)];
                        if (KavoSliderFloat("Frame Rate", &s.capture_rate, range.min_fps, range.max_fps, "%.3f",
                                            kDshowAlwaysClamp)) {
                            // Dragging changes the value on many frames, so the slider does not
                            // raise recreate. It notes the time of the latest change and sets
                            // rateChanged instead.
                            m.rateTimerStart = m.engine->now();
                            m.rateChanged = true;
                        }
                    }
                }

                // 5. Pixel format.
                DshowComboItems subtypes;
                for (const DshowPixelFormat& f : formats) {
                    subtypes.texts.push_back(subtype_guid_to_string(f.subtype));
                }
                if (subtypes.combo("Pixel Format", &fmt) && fmt >= 0) {
                    m.recreate = true;
                    dshow_guid_to_settings(formats[static_cast<size_t>(fmt)].subtype, &s.pixel_format);
                    // Intervals belong to a format's own list, so a new format starts from its own
                    // default range.
                    dshow_apply_default_rate(formats[static_cast<size_t>(fmt)], &s);
                }
            }
        }
        // 6. Mode.
        static const char* const modes[] = {"Capture", "Preview"};
        // A stored value outside 0 and 1 is shown as no selection and, unlike the settings above,
        // is not corrected. The index is cast straight to the enum, so the order of modes must
        // follow the enum's values.
        const i32 stored = static_cast<i32>(s.mode);
        int mode = stored >= 0 && stored < 2 ? stored : -1;
        if (KavoComboCStrings("Mode", &mode, modes, 2) && mode >= 0) {
            s.mode = static_cast<Config::DShowMode>(mode);
            m.recreate = true;
        }
        KavoTooltip("Certain sources do not work with Capture mode");
    }

    // 4. Retry.
    KavoCheckbox("Retry", &s.retry_until_connected);
}

} // namespace Kavo
