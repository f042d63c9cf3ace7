// Host functions of the input and view area: the main window's mouse, the
// view's size and pick rays, the monitor layout, requests to the viewer
// camera, the projection mode, the scene's view reset and the instance's own
// data blocks in raw recordings.
#include <algorithm>
#include <cmath>
#include <limits>

#include "config/kavo_settings.h"
#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "utils/checked_cast.h"
#include "utils/crc32.h"
#include "utils/log.h"

namespace Kavo {
namespace {

// Goes through the calling instance's manager on each call, so outside a plug-in callback, where
// the call context is empty, the result is null. Callers test for that before use.
PluginView* input_view() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? manager->host().view() : nullptr;
}

// Null under the same condition as input_view. view_offset then takes nothing off the window,
// monitor_rects answers false and set_separate_projections does nothing.
Config::KavoSettings* input_settings() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? manager->host().applicationSettings() : nullptr;
}

// The part of the window the GUI takes from the view: side panel and menu bar
// while the GUI shows and shrinks the view, else nothing.
struct ViewOffset {
    r32 width = 0.0f;
    r32 height = 0.0f;
};

ViewOffset view_offset(PluginView& view) {
    const Config::KavoSettings* settings = input_settings();
    if (settings == nullptr || !settings->window.shrink_view_when_gui_visible || !view.isGuiVisible()) {
        return {};
    }
    const r32 scale = view.guiScale();
    // Floored to whole pixels: a GUI scale of 1.0625 takes 425 pixels of width and, from 24 x
    // 1.0625 = 25.5, 25 pixels of height.
    return {std::floor(400.0f * scale), std::floor(24.0f * scale)};
}

// value - offset, which must fit a signed 32-bit integer.
i32 minus_offset(i32 value, r32 offset) {
    return KAVO_CAST(i32, static_cast<r32>(value) - offset);
}

// Queues one block for the instance's own raw recorder. PluginEntity::init creates that recorder
// just for types with a playback callback; for other instances the call has no effect.
void record_data(const void* data, int32_t size) {
    PluginApiState* state = plugin_call().state;
    // A negative size would reach the recorder as a huge copy: ignored like 0.
    if (state == nullptr || !state->rawRecorder || data == nullptr || size <= 0) {
        return;
    }
    // The CRC of the type id is used as the block's kind and as the second argument, so blocks
    // from two instances of one type carry the same tag.
    const u32 tag = crc32_of(state->typeId);
    RawRecorderDataBlock block;
    block.kind = static_cast<i32>(tag);
    // The pointer alone is stored here, so the plug-in's buffer must stay valid at least until
    // pushDataBlock returns.
    block.bytes = static_cast<const u8*>(data);
    block.size = size;
    state->rawRecorder->pushDataBlock(block, static_cast<i32>(tag));
}

void reset_view_to_default() {
    if (PluginView* view = input_view()) {
        view->resetViewOfActiveScene();
    }
}

void set_camera_fov_range_and_pose(float a, float b, const float position[3]) {
    PluginView* view = input_view();
    if (view == nullptr) {
        return;
    }
    view->setFovRange(a, b);
    // The field-of-view range above is applied either way; a null position merely skips the pose.
    if (position != nullptr) {
        view->setPose(position);
    }
}

// A null target is skipped, which lets a plug-in ask mouse_ray or camera_ray for just one of the
// two vectors.
void copy3(const r32 from[3], float* to) {
    if (to != nullptr) {
        std::copy(from, from + 3, to);
    }
}

// Reads the rays that PluginEntity::update copied into the instance state before its callback, not
// the live view. Outside a callback both arrays stay untouched.
void mouse_ray(float origin[3], float direction[3]) {
    if (const PluginApiState* state = plugin_call().state) {
        copy3(state->rays.mouseOrigin, origin);
        copy3(state->rays.mouseDirection, direction);
    }
}

void camera_ray(float position[3], float forward[3]) {
    if (const PluginApiState* state = plugin_call().state) {
        copy3(state->rays.cameraPosition, position);
        copy3(state->rays.cameraForward, forward);
    }
}

bool mouse_pressed_since_last_swap() {
    PluginView* view = input_view();
    return view != nullptr && view->mousePressedSinceLastSwap(0);
}

bool mouse_released_since_last_swap() {
    PluginView* view = input_view();
    return view != nullptr && view->mouseReleasedSinceLastSwap(0);
}

// Gives the cursor as a fraction of the area the GUI leaves free. With a 1400 x 824 window and an
// offset of 400 x 24, a cursor at (900, 424) gives (500 / 1000, 400 / 800) = (0.5, 0.5). The
// result is not clamped: over the side panel x is negative.
void mouse_pos(float out[2]) {
    PluginView* view = input_view();
    if (out == nullptr) {
        return;
    }
    if (view == nullptr) {
        out[0] = out[1] = 0.0f;
        return;
    }
    r32 x = 0.0f, y = 0.0f;
    view->cursorPosition(&x, &y);
    i32 width = 0, height = 0;
    view->windowSize(&width, &height);
    const ViewOffset offset = view_offset(*view);
    // A view with no area left reports positions against one pixel.
    const r32 w = std::max(1.0f, static_cast<r32>(minus_offset(width, offset.width)));
    const r32 h = std::max(1.0f, static_cast<r32>(minus_offset(height, offset.height)));
    out[0] = (x - offset.width) / w;
    out[1] = (y - offset.height) / h;
}

// Has the same origin as mouse_pos but is not divided by the view size: with an offset of 400 x
// 24, pixel (900, 424) becomes (500, 400).
KavoPluginVec2_s mouse_pos_pixels() {
    PluginView* view = input_view();
    if (view == nullptr) {
        return {0.0f, 0.0f};
    }
    i32 x = 0, y = 0;
    view->cursorPositionPixels(&x, &y);
    const ViewOffset offset = view_offset(*view);
    return {static_cast<float>(x) - offset.width, static_cast<float>(y) - offset.height};
}

void viewport_info(KavoViewportInfo_s* out) {
    PluginView* view = input_view();
    if (out == nullptr) {
        return;
    }
    *out = KavoViewportInfo_s{};
    if (view == nullptr) {
        out->width = out->height = 1;
        return;
    }
    i32 width = 0, height = 0;
    // This is the render size, not the window size that mouse_pos divides by.
    view->renderSize(&width, &height);
    const ViewOffset offset = view_offset(*view);
    out->width = minus_offset(width, offset.width);
    out->height = minus_offset(height, offset.height);
    out->gui_scale = out->gui_scale_again = view->guiScale();
    // Both sizes end up at least 1, so a plug-in can divide by them: a render width of 300 with
    // 400 taken by the GUI gives -100 and is reported as 1.
    out->width = out->width < 2 ? 1 : out->width;
    out->height = out->height < 2 ? 1 : out->height;
}

// The rectangles plug-ins see as monitors (see monitor_rects).
std::vector<PluginMonitorRect> plugin_monitor_list(PluginView& view, const Config::KavoSettings& settings) {
    const Config::KavoSettingsWindow& window = settings.window;
    if (window.window_mode == Config::WindowMode::windowed) {
        i32 width = 0, height = 0;
        view.windowSize(&width, &height);
        return {PluginMonitorRect{0, 0, width, height}};
    }
    std::vector<PluginMonitorRect> monitors = view.monitorRects();
    // An empty list has to leave here. The bounds below would keep their extreme start values, and
    // maxX - minX would overflow.
    if (monitors.empty() || window.rendering_mode != Config::RenderingMode::separate_projections ||
        !window.per_monitor_projections_override_monitors) {
        return monitors;
    }
    i64 minX = std::numeric_limits<i64>::max(), minY = minX;
    i64 maxX = std::numeric_limits<i64>::min(), maxY = maxX;
    for (const PluginMonitorRect& m : monitors) {
        minX = std::min<i64>(minX, m.x);
        minY = std::min<i64>(minY, m.y);
        maxX = std::max<i64>(maxX, i64{m.x} + m.width);
        maxY = std::max<i64>(maxY, i64{m.y} + m.height);
    }
    // A grid setting below one column or row counts as one.
    const i64 columns = std::max(1, window.per_monitor_projections_monitors.x);
    const i64 rows = std::max(1, window.per_monitor_projections_monitors.y);
    // The box around the monitors is split by integer division and the remainder dropped. Two 1920
    // x 1080 monitors side by side in a 7 x 1 grid give cells 3840 / 7 = 548 wide, which leaves 4
    // pixels at the right uncovered.
    const i32 w = KAVO_CAST(i32, (maxX - minX) / columns);
    const i32 h = KAVO_CAST(i32, (maxY - minY) / rows);
    std::vector<PluginMonitorRect> grid;
    // Cells are listed column by column: a 2 x 2 grid comes as (0, 0), (0, h), (w, 0), (w, h).
    // Plug-ins see this order.
    for (i64 column = 0; column < columns; ++column) {
        for (i64 row = 0; row < rows; ++row) {
            grid.push_back({KAVO_CAST(i32, column * w), KAVO_CAST(i32, row * h), w, h});
        }
    }
    return grid;
}

// With null rects the number of monitors goes to *count and the answer is false. With a buffer,
// *count is its capacity in rectangles of four integers, and the answer is true just when that
// equals the total. Otherwise as many as fit are written, *count becomes the total and the answer
// is false.
bool monitor_rects(int32_t* rects, int32_t* count) {
    PluginView* view = input_view();
    const Config::KavoSettings* settings = input_settings();
    if (count == nullptr) {
        return false;
    }
    if (view == nullptr || settings == nullptr) {
        *count = 0;
        return false;
    }
    const std::vector<PluginMonitorRect> list = plugin_monitor_list(*view, *settings);
    const i32 total = KAVO_CAST(i32, list.size());
    if (rects == nullptr) {
        *count = total;
        return false;
    }
    i64 minX = 0, maxY = 0;
    if (!list.empty()) {
        minX = std::numeric_limits<i64>::max();
        maxY = std::numeric_limits<i64>::min();
        for (const PluginMonitorRect& m : list) {
            minX = std::min<i64>(minX, m.x);
            maxY = std::max<i64>(maxY, i64{m.y} + m.height);
        }
    }
    // Desktop coordinates from the left edge, y upwards from the bottom edge.
    const i32 written = std::clamp(*count, 0, total);
    for (i32 i = 0; i < written; ++i) {
        const PluginMonitorRect& m = list[static_cast<size_t>(i)];
        rects[4 * i + 0] = KAVO_CAST(i32, i64{m.x} - minX);
        // Flips y: for monitors 1080 and 1440 high, both at y = 0, maxY is 1440, so the lower one
        // gets 1440 - 0 - 1080 = 360 and the taller one 0. maxY is 64-bit, so the difference is
        // formed before narrowing.
        rects[4 * i + 1] = KAVO_CAST(i32, maxY - m.y - m.height);
        rects[4 * i + 2] = m.width;
        rects[4 * i + 3] = m.height;
    }
    if (*count == total) {
        return true;
    }
    *count = total;
    return false;
}

// Changes the application's settings rather than state of the instance, so the mode outlasts the
// callback and plugin_monitor_list reads it on its next call.
void set_separate_projections(bool separate) {
    if (Config::KavoSettings* settings = input_settings()) {
        settings->window.rendering_mode =
            separate ? Config::RenderingMode::separate_projections : Config::RenderingMode::single_projection;
    }
}

// Logs on every call, unlike plugin_not_available, which logs once per function name.
bool plugin_set_curtain() {
    log_warning("src/entity/plugin_entity", "plugin_set_curtain", __LINE__,
                "setCurtain is not available in this version of Kavo, please contact Trelma if you think this is an "
                "error");
    return false;
}

template <typename Record> void fill_projection(Record& r) {
    r.set_separate_projections = set_separate_projections;
    r.plugin_set_curtain = plugin_set_curtain;
}

} // namespace

// The update record gets the full set. The draw and gui overloads below add just the projection
// functions, and fill_engine_functions picks the overload by the record's type.
void fill_view_functions(KavoPluginUpdateParams_s& r) {
    r.record_data = record_data;
    r.reset_view_to_default = reset_view_to_default;
    r.set_camera_fov_range_and_pose = set_camera_fov_range_and_pose;
    r.mouse_ray = mouse_ray;
    r.camera_ray = camera_ray;
    r.mouse_pressed_since_last_swap = mouse_pressed_since_last_swap;
    r.mouse_pos = mouse_pos;
    r.mouse_released_since_last_swap = mouse_released_since_last_swap;
    r.monitor_rects = monitor_rects;
    r.viewport_info = viewport_info;
    r.mouse_pos_pixels = mouse_pos_pixels;
    fill_projection(r);
}

void fill_view_functions(KavoPluginDrawParams_s& r) {
    fill_projection(r);
}

void fill_view_functions(KavoPluginGuiParams_s& r) {
    fill_projection(r);
}

} // namespace Kavo
