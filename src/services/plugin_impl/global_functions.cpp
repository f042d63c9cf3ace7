/*
 * Fills the table of functions that plug-ins call for logging, images, camera geometry, settings
 * checks and messages. The image and geometry functions check their pointers, turn the plug-in's
 * plain records into engine types, call the engine and write the result back. The message
 * functions share one channel manager, stored by build_global_plugin_functions(); while it is
 * null, posts are ignored and waits end without a message. All waiting goes through
 * wait_for_match(), which takes messages one at a time and drops those that no id asks for.
 */
#include "services/plugin_impl/global_functions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>

#include "config/camera_rig_settings.h"
#include "config/lens_projection.h"
#include "config/settings_text_limits.h"
#include "math/ray.h"
#include "services/com_channel/com_channel_manager.h"
#include "services/plugin_impl/image_sampler.h"
#include "types/frame.h"
#include "utils/log.h"
#include "utils/timer.h"
#include "utils/uuid.h"

namespace Kavo {
namespace {

// Not owned: whoever passes the manager in must keep it alive while plug-ins can still call. Each
// message function loads it once and uses that pointer to its end.
std::atomic<ComChannelManagerThreadedApi*> g_comChannels{nullptr};

// "<link uuid>:<id>" names one link; a bare id every link (nil uuid).
void split_id(const char* text, Uuid* link, std::string* name) {
    if (!split_link_uuid_and_message_id(text, link, name)) {
        *link = Uuid::nil();
        *name = text;
    }
}

// Shared by the three fixed-level functions. These calls carry no source position, so the function
// is null and the line -1, and a null format logs as empty text.
void log_plugin(int level, const char* fmt, va_list args) {
    log_write(level, "plugin", nullptr, -1, "plugin", fmt != nullptr ? fmt : "", args);
}

// Returns 0 when the text keeps the limits and -1 when it breaks one or is null. The size is
// passed in, so the text needs no terminating zero. A null text returns before why is written.
int32_t check_settings_text(const char* text, uint64_t size, char* why, int32_t why_size) {
    if (text == nullptr) {
        return -1;
    }
    const std::string breach = Config::settings_text_limit_breach(std::string_view(text, size));
    if (why != nullptr && why_size > 0) {
        // One byte is kept for the terminator: with a why_size of 8, a reason of 20 characters is
        // cut to 7.
        const size_t length = std::min(breach.size(), static_cast<size_t>(why_size) - 1);
        std::memcpy(why, breach.data(), length);
        why[length] = '\0';
    }
    return breach.empty() ? 0 : -1;
}

void plugin_log_info(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_plugin(2, fmt, args);
    va_end(args);
}
void plugin_log_warning(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_plugin(3, fmt, args);
    va_end(args);
}
void plugin_log_error(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_plugin(4, fmt, args);
    va_end(args);
}
void plugin_log_ex(int32_t level, const char* file, const char* function, int32_t line, const char* tag,
                   const char* fmt, ...) {
    // A level outside 0 to 5 is logged as 4, the level plugin_log_error uses.
    if (level < 0 || level > 5) {
        level = 4;
    }
    va_list args;
    va_start(args, fmt);
    log_write(level, file != nullptr ? file : "plugin", function, line, tag != nullptr ? tag : "plugin",
              fmt != nullptr ? fmt : "", args);
    va_end(args);
}

void no_operation_global() {}
// Stands in every slot of the table's returns_false array, so a call through one of them gets
// false instead of jumping through a null pointer.
bool returns_false() {
    return false;
}

void mat4_multiply(const KavoPluginMat4_s* a, const KavoPluginMat4_s* b, KavoPluginMat4_s* out) {
    if (a == nullptr || b == nullptr || out == nullptr) {
        return;
    }
    // Built in a local, so out may be the same matrix as a or b without overwriting values that
    // are still to be read.
    KavoPluginMat4_s result{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                // Matrices are stored column by column: the entry at row 1, column 2 is m[2 * 4 +
                // 1] = m[9]. The product is a times b, so b applies first to a column vector.
                sum += a->m[k * 4 + row] * b->m[column * 4 + k];
            }
            result.m[column * 4 + row] = sum;
        }
    }
    *out = result;
}

// A frame view over the planes the plug-in's record describes; a format
// number outside 0..15 becomes the invalid format.
Frame plugin_image_to_frame(const KavoPluginImage_s& image) {
    Frame frame;
    frame.width = static_cast<i32>(image.width);
    frame.height = static_cast<i32>(image.height);
    frame.timestamp = image.timestamp;
    frame.format = image.pixel_format >= 0 && image.pixel_format <= 15
                       ? static_cast<VideoCaptureFormat>(image.pixel_format)
                       : VideoCaptureFormat::invalid;
    for (int i = 0; i < 3; ++i) {
        // Only the plane pointers are taken over, so the plug-in's pixels must stay valid for as
        // long as the frame is used.
        frame.planes[i] = image.planes[i];
        frame.sizes[i] = image.plane_sizes[i];
        frame.strides[i] = image.plane_strides[i];
    }
    return frame;
}

// Copies the pixels only: the destination record (its timestamp too) is not written.
bool copy_image(const KavoPluginImage_s* src, KavoPluginImage_s* dst) {
    if (src == nullptr || dst == nullptr) {
        return false;
    }
    // The frame is a local, but its planes are dst's own buffers, so the copied pixels reach the
    // plug-in.
    Frame target = plugin_image_to_frame(*dst);
    return frame_copy_image_data(plugin_image_to_frame(*src), &target);
}

bool image_to_rgb24(const KavoPluginImage_s* image, uint32_t width, uint32_t height, uint8_t* out,
                    int32_t out_size) {
    // Both sizes are cast to signed 32-bit values below, so larger ones are refused here.
    if (image == nullptr || out == nullptr || width > 0x7fffffffu || height > 0x7fffffffu) {
        return false;
    }
    const i64 needed = static_cast<i64>(width) * height * 3;
    // Three bytes per pixel: 640 x 480 needs 921600 bytes. A negative out_size counts as 0.
    if (std::max<int32_t>(out_size, 0) < needed) {
        return false;
    }
    return frame_convert_to_rgb24(plugin_image_to_frame(*image), static_cast<i32>(width),
                                  static_cast<i32>(height), out, out_size);
}

Vec3 vec3_of(const float v[3]) {
    return Vec3{v[0], v[1], v[2]};
}
Quat quat_of(const float q[4]) {
    return Quat{q[0], q[1], q[2], q[3]};
}

// Hands back out in every case. When the view is null or the height is 0, the ray it points to is
// left unwritten.
KavoPluginRay_s* camera_pixel_to_ray(KavoPluginRay_s* out, const KavoPluginCameraView_s* view, int32_t width,
                                     int32_t height, KavoPluginVec2_s pixel) {
    if (out == nullptr || view == nullptr || height == 0) {
        return out;
    }
    Config::CameraRigSettingsView settings;
    // The view carries exactly five k values, and all of them are copied.
    settings.k.assign(view->k, view->k + 5);
    settings.offset = Vec2{view->offset[0], view->offset[1]};
    settings.position = vec3_of(view->position);
    settings.rotation = Rotation::fromQuat(quat_of(view->rotation));
    settings.max_theta = view->max_theta;
    const r32 h = static_cast<r32>(height);
    // Both coordinates are divided by the height, which keeps the pixels square, and y is flipped
    // to point up. In a 1920 x 1080 image, pixel (960, 270) becomes about (0.889, 0.75).
    const CameraViewRay ray =
        camera_view_pixel_to_ray(settings, width, height, vec3_of(view->global_position),
                                 quat_of(view->global_rotation), Vec2{pixel.x / h, 1.0f - pixel.y / h});
    *out = KavoPluginRay_s{{ray.origin.x, ray.origin.y, ray.origin.z},
                           {ray.direction.x, ray.direction.y, ray.direction.z}};
    return out;
}

// Gives the midpoint that ray_closest_points() finds for the two rays. On false, out is not
// written.
bool ray_closest_point(const KavoPluginRay_s* a, const KavoPluginRay_s* b, KavoPluginVec3_s* out) {
    if (a == nullptr || b == nullptr || out == nullptr) {
        return false;
    }
    Vec3 midpoint;
    if (!ray_closest_points(Ray{vec3_of(a->origin), vec3_of(a->direction)},
                            Ray{vec3_of(b->origin), vec3_of(b->direction)}, &midpoint, nullptr, nullptr, nullptr,
                            nullptr)) {
        return false;
    }
    *out = KavoPluginVec3_s{midpoint.x, midpoint.y, midpoint.z};
    return true;
}

// Euler angles (radians) of the rotation part, each row of the upper 3 x 3
// divided by its length first.
KavoPluginVec3_s* mat4_to_euler(KavoPluginVec3_s* out, const KavoPluginMat4_s* matrix) {
    if (out == nullptr) {
        return out;
    }
    *out = KavoPluginVec3_s{0.0f, 0.0f, 0.0f};
    // The angles were zeroed above, so a null matrix yields zeros rather than leftover memory.
    if (matrix == nullptr) {
        return out;
    }
    // Reads by row and column from the column-by-column storage.
    auto m = [&](int row, int column) { return matrix->m[column * 4 + row]; };
    auto rowLength = [&](int row) { return std::sqrt(m(row, 0) * m(row, 0) + m(row, 1) * m(row, 1) + m(row, 2) * m(row, 2)); };
    const float s0 = rowLength(0), s1 = rowLength(1), s2 = rowLength(2);
    // The angles belong to a rotation about x first, then y, then z. Row 2 alone gives x.
    const float x = std::atan2(m(2, 1) / s2, m(2, 2) / s2);
    const float y = std::atan2(-m(2, 0) / s2, std::sqrt((m(1, 0) / s1) * (m(1, 0) / s1) + (m(0, 0) / s0) * (m(0, 0) / s0)));
    // Uses x to undo the first rotation instead of reading z from column 0, whose first two
    // entries both vanish when y is 90 degrees. For a quarter turn about z, m(0, 1) is -1 and m(1,
    // 1) is 0, so x is 0 and z is atan2(1, 0), or 90 degrees.
    const float z = std::atan2((m(0, 2) / s0) * std::sin(x) - (m(0, 1) / s0) * std::cos(x),
                               (m(1, 1) / s1) * std::cos(x) - (m(1, 2) / s1) * std::sin(x));
    *out = KavoPluginVec3_s{x, y, z};
    return out;
}

// Every pointer except crop must be non-null, which both callers check first. Without a crop, the
// request keeps its default one.
CameraViewRequest camera_view_request(const KavoPluginCameraView_s* camera, const KavoPluginImageCrop_s* crop,
                                      const KavoPluginMat4_s* model, const KavoPluginVec3_s* target,
                                      const KavoPluginVec3_s* up, float fov, int32_t width, int32_t height) {
    // The records are copied byte by byte below. These checks compare sizes only, so a change to
    // the order or types of the fields has to be made on both sides.
    static_assert(sizeof(SamplerCameraView) == sizeof(KavoPluginCameraView_s));
    static_assert(sizeof(SamplerImageCrop) == sizeof(KavoPluginImageCrop_s));
    CameraViewRequest request;
    std::memcpy(static_cast<void*>(&request.camera), camera, sizeof(request.camera));
    if (crop != nullptr) {
        std::memcpy(static_cast<void*>(&request.crop), crop, sizeof(request.crop));
    }
    std::memcpy(request.model.m, model->m, sizeof(request.model.m));
    request.target = Vec3{target->x, target->y, target->z};
    request.up = Vec3{up->x, up->y, up->z};
    request.fov = fov;
    request.width = width;
    request.height = height;
    return request;
}

void sample_camera_view(const KavoPluginCameraView_s* camera, const KavoPluginImageCrop_s* crop,
                        const KavoPluginImage_s* source, const KavoPluginMat4_s* model, const KavoPluginVec3_s* target,
                        const KavoPluginVec3_s* up, float fov, int32_t width, int32_t height, uint8_t* out,
                        int32_t out_size) {
    if (camera == nullptr || source == nullptr || model == nullptr || target == nullptr || up == nullptr ||
        out == nullptr) {
        return;
    }
    // The Kavo:: prefix names the function declared directly in Kavo, which takes a request, and
    // not this one of the same name in the unnamed namespace.
    Kavo::sample_camera_view(camera_view_request(camera, crop, model, target, up, fov, width, height),
                             plugin_image_to_frame(*source), out, out_size);
}

KavoPluginRay_s* view_pixel_to_ray(KavoPluginRay_s* out, const KavoPluginCameraView_s* camera,
                                   const KavoPluginMat4_s* model, const KavoPluginVec3_s* target,
                                   const KavoPluginVec3_s* up, float fov, int32_t width, int32_t height,
                                   KavoPluginVec2_s pixel) {
    if (out == nullptr || camera == nullptr || model == nullptr || target == nullptr || up == nullptr) {
        return out;
    }
    // The pixel is passed on as it is, not divided by the height as in camera_pixel_to_ray(), and
    // no crop is applied.
    const Ray ray = Kavo::view_pixel_to_ray(camera_view_request(camera, nullptr, model, target, up, fov, width, height),
                                            Vec2{pixel.x, pixel.y});
    *out = KavoPluginRay_s{{ray.origin.x, ray.origin.y, ray.origin.z},
                           {ray.direction.x, ray.direction.y, ray.direction.z}};
    return out;
}

void com_channel_post_message(const char* id, const void* data, int32_t size) {
    ComChannelManagerThreadedApi* api = g_comChannels.load();
    // A message that cannot be sent is dropped without a sign to the plug-in, and an empty one
    // counts as such.
    if (api == nullptr || id == nullptr || data == nullptr || size <= 0) {
        return;
    }
    Uuid link;
    std::string name;
    split_id(id, &link, &name);
    api->sendMessage(link, name.c_str(), static_cast<const u8*>(data), size);
}

void com_channel_flush_messages() {
    if (ComChannelManagerThreadedApi* api = g_comChannels.load()) {
        api->flush();
    }
}

// Index of the first id matching the message, -1 when none does.
template <typename IdAt>
int32_t match_message(ComChannelManagerThreadedApi* api, const MessageData& message, int32_t count, IdAt idAt) {
    // The order of the ids matters: if a bare id and one with a link both fit, the lower index
    // wins. Null entries are skipped but keep their place, so the result still indexes the
    // caller's array.
    for (int32_t i = 0; i < count; ++i) {
        const char* id = idAt(i);
        if (id == nullptr) {
            continue;
        }
        Uuid link;
        std::string name;
        split_id(id, &link, &name);
        // A nil link accepts the message from any link; otherwise the link has to be the one it
        // came in on.
        if ((link == Uuid::nil() || link == message.linkUuid) && api->isMessageId(message.messageId, name.c_str())) {
            return i;
        }
    }
    return -1;
}

// Waits for the first message that one of the ids matches; -1 on time-out.
template <typename IdAt, typename OnMatch>
int32_t wait_for_match(int32_t count, int32_t timeoutMs, IdAt idAt, OnMatch onMatch) {
    ComChannelManagerThreadedApi* api = g_comChannels.load();
    // Started once for the whole wait, so messages that match nothing do not extend it.
    Timer timer;
    for (;;) {
        const r64 elapsed = timer.elapsedMillis();
        // Rounded up: a remainder under a millisecond is still waited for, not
        // polled for in a loop until the clock passes the time-out.
        const i32 remaining = elapsed >= timeoutMs ? 0 : static_cast<i32>(std::ceil(timeoutMs - elapsed));
        MessageData message;
        if (api != nullptr && api->receiveMessage(&message, remaining)) {
            const int32_t index = match_message(api, message, count, idAt);
            if (index >= 0) {
                return onMatch(index, message);
            }
            // The clock is not checked here, so messages already queued are still looked at after
            // the time is up. A dropped message cannot be had by a later wait for its id.
            continue; // not asked for: dropped
        }
        // receiveMessage() may come back empty before the time is up, in which case the loop waits
        // for the rest.
        if (timer.elapsedMillis() >= timeoutMs) {
            return -1;
        }
        // With no manager nothing can arrive, so the wait ends at once with the time-out result.
        if (api == nullptr) {
            return -1;
        }
    }
}

// Null requests or buffer: -3 (0 would read as a match of request 0).
int32_t com_channel_wait_message(const KavoPluginComChannelRequest_s* requests, int32_t count, void* buffer,
                                 int32_t buffer_size, int32_t timeout_ms) {
    if (requests == nullptr || count <= 0 || buffer == nullptr) {
        return -3;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Checked for all requests before waiting, so a buffer that is too small gives -2 without
        // using up a message.
        if (static_cast<i64>(requests[i].expected_size) > static_cast<i64>(buffer_size)) {
            return -2;
        }
    }
    return wait_for_match(
        count, timeout_ms, [&](int32_t i) { return requests[i].id; },
        [&](int32_t index, const MessageData& message) -> int32_t {
            // The payload must have exactly the expected size. On -4 the message has been taken
            // and the buffer is unchanged.
            if (static_cast<i64>(message.payload.size()) != static_cast<i64>(requests[index].expected_size)) {
                return -4;
            }
            // An empty payload may have no data pointer, which memcpy must not be given even for
            // zero bytes.
            if (message.payload.size() > 0) {
                std::memcpy(buffer, message.payload.data, static_cast<size_t>(message.payload.size()));
            }
            return index;
        });
}

// The message's origin bits (ComChannelOrigin) are the interface's own.
static_assert(static_cast<int>(KavoComChannelFromPeer) == static_cast<int>(com_channel_from_peer) &&
              static_cast<int>(KavoComChannelEncrypted) == static_cast<int>(com_channel_encrypted));

// For payloads whose size is not known beforehand. Returns the index of the matched id, -1 on
// time-out, -2 when the payload does not fit and -3 for bad arguments. origin is optional and may
// be null.
int32_t com_channel_wait_message_origin(const char* const* ids, int32_t count, void* buffer,
                                        int32_t buffer_size, int32_t* out_size,
                                        KavoComChannelOrigin_s* origin, int32_t timeout_ms) {
    if (ids == nullptr || count <= 0 || buffer == nullptr || out_size == nullptr) {
        return -3;
    }
    return wait_for_match(
        count, timeout_ms, [&](int32_t i) { return ids[i]; },
        [&](int32_t index, const MessageData& message) -> int32_t {
            if (origin != nullptr) {
                // Copied without translation, which the static_asserts above allow.
                origin->flags = message.origin;
                // A sender too long for the field is cut, leaving room for the terminator.
                const size_t n = std::min(message.source.size(), sizeof(origin->sender) - 1);
                std::memcpy(origin->sender, message.source.data(), n);
                origin->sender[n] = '\0';
            }
            // The size is known only once the message is here, so on -2 it is already used up.
            // origin has been filled by then, while buffer and out_size are not written.
            if (static_cast<i64>(message.payload.size()) > static_cast<i64>(buffer_size)) {
                return -2;
            }
            if (message.payload.size() > 0) {
                std::memcpy(buffer, message.payload.data, static_cast<size_t>(message.payload.size()));
            }
            *out_size = static_cast<int32_t>(message.payload.size());
            return index;
        });
}

int32_t com_channel_wait_message_var(const char* const* ids, int32_t count, void* buffer, int32_t buffer_size,
                                     int32_t* out_size, int32_t timeout_ms) {
    return com_channel_wait_message_origin(ids, count, buffer, buffer_size, out_size, nullptr, timeout_ms);
}

} // namespace

// The table must not be null. The manager may be, which turns the message functions off.
void build_global_plugin_functions(KavoPluginGlobalFunctions_s* table, ComChannelManagerThreadedApi* comChannels) {
    // Clears the table first, so a slot that gets no function below is null and not leftover
    // memory.
    std::memset(static_cast<void*>(table), 0, sizeof(*table));
    table->plugin_log_info = plugin_log_info;
    table->plugin_log_warning = plugin_log_warning;
    table->plugin_log_error = plugin_log_error;
    table->plugin_log_ex = plugin_log_ex;
    table->copy_image = copy_image;
    table->image_to_rgb24 = image_to_rgb24;
    table->no_operation_global = no_operation_global;
    table->camera_pixel_to_ray = camera_pixel_to_ray;
    table->ray_closest_point = ray_closest_point;
    table->mat4_multiply = mat4_multiply;
    table->mat4_to_euler = mat4_to_euler;
    table->sample_camera_view = sample_camera_view;
    table->view_pixel_to_ray = view_pixel_to_ray;
    table->com_channel_post_message = com_channel_post_message;
    table->com_channel_flush_messages = com_channel_flush_messages;
    table->com_channel_wait_message = com_channel_wait_message;
    table->com_channel_wait_message_var = com_channel_wait_message_var;
    table->com_channel_wait_message_origin = com_channel_wait_message_origin;
    table->check_settings_text = check_settings_text;
    for (auto& slot : table->returns_false) {
        slot = returns_false;
    }
    // The manager is shared by all tables, not kept per table: a later call with another one also
    // redirects the plug-ins that hold an earlier table.
    g_comChannels.store(comChannels);
}

} // namespace Kavo
