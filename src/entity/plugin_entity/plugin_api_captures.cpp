// Host functions of the video capture area: run state, texture size, camera
// serial and clock of an entity's captures (through PluginHost::capture), the
// per-stream camera readings and the serial numbers of the cameras found.
// The LLTP statistics, clone and remote streamer queries answer "not
// available" (false) until the host reaches those captures.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "utils/checked_cast.h"
#include "services/plugin_manager/plugin_captures.h"

namespace Kavo {
namespace {

PluginCapture* capture_of(const char* sel, i64 index) {
    PluginManager* manager = plugin_call().manager;
    if (manager == nullptr || sel == nullptr || index < 0 || index > INT32_MAX) {
        return nullptr;
    }
    return manager->host().capture(sel, static_cast<i32>(index));
}

// A camera serial text as a number: 0 when it is not a whole unsigned decimal.
u64 camera_serial_value(const std::string& text) {
    u64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

bool camera_current_timestamp(const char* sel, uint32_t idx, uint64_t* ns) {
    PluginCapture* capture = capture_of(sel, idx);
    u64 value = 0;
    if (ns == nullptr || capture == nullptr || !capture->currentTimestampNs(&value)) {
        return false;
    }
    *ns = value;
    return true;
}

bool camera_last_frame_timestamp(const char* sel, uint32_t idx, uint64_t* ns) {
    PluginCapture* capture = capture_of(sel, idx);
    u64 value = 0;
    if (ns == nullptr || capture == nullptr || !capture->lastFrameTimestampNs(&value)) {
        return false;
    }
    *ns = value;
    return true;
}

bool camera_serial_number(const char* sel, int32_t idx, uint64_t* serial) {
    PluginCapture* capture = capture_of(sel, idx);
    std::string text;
    if (serial == nullptr || capture == nullptr || !capture->serialText(&text)) {
        return false;
    }
    *serial = camera_serial_value(text);
    return true;
}

// The capture's states 2 (running) and 3 (paused) are the interface's 3 and 2.
i32 reported_capture_state(i32 state) {
    return state == 2 ? 3 : state == 3 ? 2 : state;
}

bool capture_state(const char* sel, uint32_t idx, int32_t* state) {
    PluginCapture* capture = capture_of(sel, idx);
    i32 value = 0;
    if (state == nullptr || capture == nullptr || !capture->captureState(&value)) {
        return false;
    }
    *state = reported_capture_state(value);
    return true;
}

bool set_capture_state(const char* sel, uint32_t idx, int32_t state) {
    PluginCapture* capture = capture_of(sel, idx);
    if (capture == nullptr || (state != KAVO_CAPTURE_RUNNING && state != KAVO_CAPTURE_STOPPED)) {
        return false;
    }
    i32 current = 0;
    if (!capture->captureState(&current)) {
        return false;
    }
    const bool run = state == KAVO_CAPTURE_RUNNING;
    const bool running = current == 2;
    return run == running || capture->setRunning(run);
}

bool capture_texture_size(const char* sel, uint32_t idx, int32_t size[2]) {
    PluginCapture* capture = capture_of(sel, idx);
    i32 w = 0, h = 0;
    if (size == nullptr || capture == nullptr || !capture->textureSize(&w, &h)) {
        return false;
    }
    size[0] = w;
    size[1] = h;
    return true;
}

// No capture kind implements the optional control operations.
bool capture_control_two_values(const char*, uint32_t, uint32_t, uint32_t) {
    return false;
}
bool capture_control_float(const char*, uint32_t, float) {
    return false;
}
bool capture_control_pointer(const char*, uint32_t, void*) {
    return false;
}

// Not available: LLTP receive statistics, clone settings, remote streamer queries.
bool lltp_source_address(const char*, uint32_t, char*, int32_t) {
    return false;
}
bool lltp_link_statistics(const char*, uint32_t, void*, int32_t*) {
    return false;
}
bool lltp_receive_statistics(const char*, uint32_t, void*) {
    return false;
}
bool remote_zirodava_statistics(const char*, void*) {
    return false;
}
bool set_clone_focus_center(const char*, int32_t, int32_t) {
    return false;
}
bool set_clone_source(const char*, uint32_t, const char*, uint32_t) {
    return false;
}
bool clone_remote_stream(const char*, uint32_t, void*) {
    return false;
}
bool remote_stream_packed_viewport(const void*, void*) {
    return false;
}

// --- Per-stream camera readings (the capture serving a stream id) ---

PluginCapture* stream_capture(const char* selector, uint32_t streamId) {
    PluginManager* manager = plugin_call().manager;
    if (manager == nullptr || selector == nullptr || streamId > static_cast<uint32_t>(INT32_MAX)) {
        return nullptr;
    }
    return manager->host().captureOfStream(selector, static_cast<i32>(streamId));
}

bool set_camera_brightness_target(const char* selector, uint32_t stream_id, int32_t value) {
    PluginCapture* capture = stream_capture(selector, stream_id);
    if (capture == nullptr) {
        return false;
    }
    capture->setBrightnessTarget(value);
    return true;
}

// One field of a capture's valid frame statistics.
template <typename T, typename Pick> bool stream_statistic(const char* selector, uint32_t streamId, T* out, Pick pick) {
    PluginCapture* capture = out != nullptr ? stream_capture(selector, streamId) : nullptr;
    r32 fps = 0.0f, reading = -1.0f;
    u64 lastChange = 0;
    if (capture == nullptr || !capture->frameStatistics(&fps, &reading, &lastChange)) {
        return false;
    }
    *out = pick(fps, reading, lastChange);
    return true;
}

bool camera_device_reading(const char* selector, uint32_t stream_id, float* out) {
    return stream_statistic(selector, stream_id, out, [](r32, r32 reading, u64) { return reading; });
}
bool camera_frame_rate(const char* selector, uint32_t stream_id, float* out) {
    return stream_statistic(selector, stream_id, out, [](r32 fps, r32, u64) { return fps; });
}
bool camera_last_valid_timestamp(const char* selector, uint32_t stream_id, uint64_t* out_ns) {
    return stream_statistic(selector, stream_id, out_ns, [](r32, r32, u64 ns) { return ns; });
}

// The user data of the last picture uploaded for the stream (at most 200
// bytes) and its 64-bit value; false without metadata or with empty user data.
bool camera_temperature(const char* selector, uint32_t stream_id, KavoCameraMetadata_s* out) {
    PluginCapture* capture = out != nullptr ? stream_capture(selector, stream_id) : nullptr;
    std::vector<u8> bytes;
    u64 value = 0;
    if (capture == nullptr || !capture->lastUploadedMetadata(&bytes, &value) || bytes.empty()) {
        return false;
    }
    const size_t n = std::min(bytes.size(), sizeof(out->bytes));
    std::memcpy(out->bytes, bytes.data(), n);
    out->byte_count = KAVO_CAST(i32, n);
    out->value = value;
    return true;
}

// Serial numbers of the cameras found. Without an array: the number of list
// entries (unparsable ones included); with one: at most *count non-zero
// numbers, and *count becomes how many were written.
void camera_serial_numbers(uint64_t* serials, int32_t* count) {
    PluginManager* manager = plugin_call().manager;
    if (count == nullptr) {
        return;
    }
    const std::vector<std::string> texts =
        manager != nullptr ? manager->host().cameraSerialTexts() : std::vector<std::string>{};
    if (serials == nullptr) {
        *count = KAVO_CAST(i32, texts.size());
        return;
    }
    const i32 room = std::max(*count, 0);
    i32 written = 0;
    for (const std::string& text : texts) {
        if (written >= room) {
            break;
        }
        if (const u64 value = camera_serial_value(text); value != 0) {
            serials[written++] = value;
        }
    }
    *count = written;
}

template <typename Record> void fill_captures(Record& r) {
    r.camera_temperature = camera_temperature;
    r.camera_serial_numbers = camera_serial_numbers;
    r.set_camera_brightness_target = set_camera_brightness_target;
    r.camera_device_reading = camera_device_reading;
    r.camera_frame_rate = camera_frame_rate;
    r.camera_last_valid_timestamp = camera_last_valid_timestamp;
    r.camera_current_timestamp = camera_current_timestamp;
    r.lltp_source_address = lltp_source_address;
    r.lltp_link_statistics = lltp_link_statistics;
    r.camera_serial_number = camera_serial_number;
    r.capture_control_two_values = capture_control_two_values;
    r.capture_control_float = capture_control_float;
    r.capture_control_pointer = capture_control_pointer;
    r.set_capture_state = set_capture_state;
    r.capture_state = capture_state;
    r.lltp_receive_statistics = lltp_receive_statistics;
    r.remote_zirodava_statistics = remote_zirodava_statistics;
    r.set_clone_focus_center = set_clone_focus_center;
    r.capture_texture_size = capture_texture_size;
    r.set_clone_source = set_clone_source;
    r.camera_last_frame_timestamp = camera_last_frame_timestamp;
    r.clone_remote_stream = clone_remote_stream;
    r.remote_stream_packed_viewport = remote_stream_packed_viewport;
}

} // namespace

void fill_capture_functions(KavoPluginUpdateParams_s& r) {
    fill_captures(r);
}
void fill_capture_functions(KavoPluginDrawParams_s& r) {
    fill_captures(r);
}
void fill_capture_functions(KavoPluginGuiParams_s& r) {
    fill_captures(r);
}

} // namespace Kavo
